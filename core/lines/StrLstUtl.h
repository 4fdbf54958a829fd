// Field splitting for coordinate tuples and other comma-separated text.
#pragma once

#include "lines/LineList.h"

#include <string_view>

namespace orvella {

/// Appends to `target` the fields of `text` between `separator` bytes: N
/// separators give N+1 fields, an empty text one empty field. The target is
/// not cleared first. Bytes are compared plainly: no quoting, trimming or
/// multi-byte handling, and a NUL byte is an ordinary byte.
void SplitByChar(LineList &target, std::string_view text, char separator);

} // namespace orvella
