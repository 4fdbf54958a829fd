#include "anylayout/PlainRuns.h"

#include <emmintrin.h>

namespace orvella {

namespace {

// A plain byte is one the parser takes as text inside an element, whatever
// stands beside it: printable ASCII but '<', '&' and ']' (which may begin
// "]]>"), a tab, a line feed or a CR. A byte from 0x80 on is left to the
// parser's map.
bool IsPlain(char c)
{
    auto byte = static_cast<unsigned char>(c);
    return (byte >= 0x20 && byte < 0x7F && c != '<' && c != '&' && c != ']') || c == '\t' || c == '\n' || c == '\r';
}

// The bytes of the 16 from `p` that are not plain, as a bit mask.
unsigned NotPlainMask(const char *p)
{
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    // Signed, the bytes from 0x80 on are below 0x20 too.
    __m128i control = _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20));
    __m128i blank = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))),
        _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')));
    __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('<')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('&'))),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(']')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x7F))));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_andnot_si128(blank, control), special)));
}

} // namespace

std::size_t PlainPrefix(std::string_view bytes)
{
    const char *p = bytes.data();
    std::size_t n = bytes.size();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        if (unsigned mask = NotPlainMask(p + i))
            return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    while (i < n && IsPlain(p[i]))
        ++i;
    return i;
}

RunBreaks CountLineBreaks(std::string_view bytes, bool &afterCr)
{
    RunBreaks breaks;
    const char *p = bytes.data();
    std::size_t n = bytes.size();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        auto cr = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('\r'))));
        auto lf = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('\n'))));
        if ((cr | lf) != 0) {
            unsigned joined = lf & ((cr << 1) | (afterCr ? 1u : 0u)); // the line feeds of CR LF
            breaks.count += static_cast<std::uint64_t>(__builtin_popcount(cr) + __builtin_popcount(lf & ~joined));
            breaks.lastEnd = i + 32 - static_cast<std::size_t>(__builtin_clz(cr | lf));
        }
        afterCr = (cr & 0x8000u) != 0;
    }
    for (; i < n; ++i) {
        if (p[i] == '\r' || (p[i] == '\n' && !afterCr)) {
            ++breaks.count;
            breaks.lastEnd = i + 1;
        } else if (p[i] == '\n') {
            breaks.lastEnd = i + 1;
        }
        afterCr = p[i] == '\r';
    }
    return breaks;
}

bool HasLineBreak(std::string_view bytes)
{
    return bytes.find_first_of("\r\n") != bytes.npos;
}

} // namespace orvella
