// Where lines end: CR LF, a lone CR and a lone LF each end a line, and LF
// followed by CR is two breaks. The loaded line list and the command line's
// stream both cut their text here. Breaks are found 64 bytes at a time, so
// a walk runs at memory speed whatever the line lengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <string_view>

namespace orvella {

/// One bit per byte of the 64 bytes at `p`: set where the byte is `c`.
inline std::uint64_t ByteMask64(const char *p, char c)
{
    const __m128i wanted = _mm_set1_epi8(c);
    std::uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
        mask |= std::uint64_t { static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted))) } << (16 * i);
    }
    return mask;
}

/// Calls visit(start, length) for every line of `text` (which holds no NUL)
/// that a break ends, and returns where the text after the last such break
/// starts. With `atEnd` the text is the end of the document: a last line
/// without a break is visited too, and a final CR is a break; without it, a
/// final CR may yet be the first half of a CR LF and is left for later.
template <typename Visit> std::size_t CutLines(std::string_view text, bool atEnd, Visit &&visit)
{
    const char *begin = text.data();
    std::size_t size = text.size();
    if (!atEnd && size > 0 && begin[size - 1] == '\r')
        --size;
    std::size_t lineStart = 0;
    auto onBreak = [&](std::size_t at) {
        if (at < lineStart)
            return; // the LF of a CR LF already taken
        visit(lineStart, at - lineStart);
        lineStart = at + 1;
        if (begin[at] == '\r' && lineStart < size && begin[lineStart] == '\n')
            ++lineStart;
    };
    std::size_t at = 0;
    for (; at + 64 <= size; at += 64) {
        for (std::uint64_t breaks = ByteMask64(begin + at, '\r') | ByteMask64(begin + at, '\n'); breaks;
             breaks &= breaks - 1)
            onBreak(at + static_cast<std::size_t>(__builtin_ctzll(breaks)));
    }
    for (; at < size; ++at) {
        if (begin[at] == '\r' || begin[at] == '\n')
            onBreak(at);
    }
    if (atEnd && lineStart < size) {
        visit(lineStart, size - lineStart);
        lineStart = size;
    }
    return lineStart;
}

/// The rest of a line already begun, as found at the start of `text`.
struct LineRest {
    std::size_t length; ///< bytes of the line in `text`
    std::size_t next; ///< where what follows starts: past the break once the line has ended
    bool ended; ///< whether the line ends in `text` (at the document's end, it does)
};

/// Where the line that `text` continues ends, by the breaks of CutLines:
/// without `atEnd`, a final CR may be the first half of a CR LF and is left
/// for later.
inline LineRest FindLineRest(std::string_view text, bool atEnd)
{
    const char *begin = text.data();
    std::size_t size = text.size();
    const void *cr = std::memchr(begin, '\r', size);
    const void *lf
        = std::memchr(begin, '\n', cr ? static_cast<std::size_t>(static_cast<const char *>(cr) - begin) : size);
    const char *found = static_cast<const char *>(lf ? lf : cr);
    if (!found)
        return { size, size, atEnd };
    auto at = static_cast<std::size_t>(found - begin);
    if (*found == '\n')
        return { at, at + 1, true };
    if (at + 1 == size)
        return atEnd ? LineRest { at, size, true } : LineRest { at, at, false };
    return { at, begin[at + 1] == '\n' ? at + 2 : at + 1, true };
}

} // namespace orvella
