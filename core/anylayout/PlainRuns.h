// Runs of plain text: the bytes a parser takes as an element's text whatever
// stands beside them, which the any-layout feeder lets pass the parser unread,
// and the line breaks in them, counted as the parser counts its lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvella {

// The line breaks in a run of bytes as the parser counts them: a line feed,
// a CR, or a CR and the line feed after it as one.
struct RunBreaks {
    std::uint64_t count = 0;
    std::size_t lastEnd = 0; // where the line after the last one starts, when there is one
};

/// How many plain bytes `bytes` starts with: printable ASCII but '<', '&'
/// and ']', a tab, a line feed or a CR.
std::size_t PlainPrefix(std::string_view bytes);

/// The line breaks in `bytes`; `afterCr` says whether the byte before them
/// was a CR, and then whether their last byte is.
RunBreaks CountLineBreaks(std::string_view bytes, bool &afterCr);

/// Whether `bytes` holds a line feed or a CR.
bool HasLineBreak(std::string_view bytes);

} // namespace orvella
