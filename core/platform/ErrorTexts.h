// The system's own words for a failure, which every failure text that names
// a file ends with: strerror on POSIX, FormatMessageW in the user's language
// on Windows.
#pragma once

#include <string>

namespace orvella {

/// The system's description of error number `error` (as LastSystemError()
/// gives it), in UTF-8, without trailing blanks, line breaks or full stops;
/// empty when the system has none.
std::string SystemErrorText(int error);

} // namespace orvella
