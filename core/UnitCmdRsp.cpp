#include "UnitCmdRsp.h"

#include "ExtendedFloat.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace orvella {

namespace {

#include "PowersOfTen.inc"

constexpr std::int64_t kExponentReadLimit = 500; // reading stops once the exponent reaches this
constexpr std::int64_t kScaleToZero = -5120; // from here down the value is zero outright

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Up to this many mantissa digits the accumulated integer stays below 10^19 <
// 2^64, so no step of the accumulation can overflow and none needs a check.
constexpr int kUncheckedDigits = 19;

// When the eight bytes at `p` are all decimal digits, their value; otherwise
// -1. Eight digits are combined with three multiplications instead of eight
// dependent multiply-adds.
std::int64_t EightDigits(const char *p)
{
    std::uint64_t chunk;
    std::memcpy(&chunk, p, 8);
    // Every byte 0x30..0x39: the high nibble is 3, and adding 6 does not carry out of the low one.
    if ((chunk & 0xF0F0F0F0F0F0F0F0ull) != 0x3030303030303030ull
        || ((chunk + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) != 0x3030303030303030ull)
        return -1;
    chunk -= 0x3030303030303030ull;
    chunk = chunk * 10 + (chunk >> 8); // pairs of digits, in bytes 0, 2, 4, 6
    chunk = (((chunk & 0x000000FF000000FFull) * (100 + (1000000ull << 32)))
                + (((chunk >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32))))
        >> 32;
    return static_cast<std::int64_t>(chunk);
}

} // namespace

bool TryReadNumberInExtendedMode(std::string_view text, long double &result)
{
    // The text ends at its first NUL. A NUL matches none of the bytes the
    // syntax looks for, so the scan below stops at it as it would at the
    // end; only the final "nothing else follows" test needs to know.
    const char *p = text.data();
    const char *end = p + text.size();

    while (p < end && *p == ' ')
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';

    // While the digits read so far form an integer below 2^64, A*10 + d is
    // exact in extended precision, so integer arithmetic gives the very same
    // value; only past 2^64 does rounding start and A moves to long double.
    std::uint64_t whole = 0;
    long double wide = 0;
    bool isWide = false;
    int digits = 0;
    std::int64_t digitsAfterPoint = 0;
    bool sawMantissa = false;
    auto addDigit = [&](unsigned d) {
        if (digits < kUncheckedDigits) {
            ++digits;
            whole = whole * 10 + d;
            return;
        }
        if (!isWide) {
            if (whole <= (UINT64_MAX - d) / 10) {
                whole = whole * 10 + d;
                return;
            }
            wide = static_cast<long double>(whole);
            isWide = true;
        }
        wide = wide * 10;
        wide = wide + static_cast<long double>(d);
    };
    // Digit runs of coordinates are long: take eight at a time while they
    // certainly stay below the unchecked limit.
    auto readRun = [&]() -> std::int64_t {
        const char *runStart = p;
        while (end - p >= 8 && digits + 8 <= kUncheckedDigits) {
            std::int64_t eight = EightDigits(p);
            if (eight < 0)
                break;
            whole = whole * 100000000u + static_cast<std::uint64_t>(eight);
            digits += 8;
            p += 8;
        }
        while (p < end && IsDigit(*p))
            addDigit(static_cast<unsigned>(*p++ - '0'));
        return p - runStart;
    };
    if (readRun() > 0)
        sawMantissa = true;
    if (p < end && *p == '.') {
        ++p;
        sawMantissa = true;
        digitsAfterPoint = readRun();
    }
    if (!sawMantissa)
        return false;

    std::int64_t exponent = 0;
    bool negativeExponent = false;
    if (p < end && (*p == 'E' || *p == 'e')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-'))
            negativeExponent = *p++ == '-';
        while (p < end && IsDigit(*p)) {
            if (exponent >= kExponentReadLimit)
                return false; // a digit left unread
            exponent = exponent * 10 + (*p++ - '0');
        }
    }
    while (p < end && *p == ' ')
        ++p;
    if (p != end && *p != '\0')
        return false;

    long double value = isWide ? wide : static_cast<long double>(whole);
    if (std::isinf(value))
        return false;

    std::int64_t scale = (negativeExponent ? -exponent : exponent) - digitsAfterPoint;
    if (scale <= kScaleToZero) {
        value = 0.0L;
    } else if (scale != 0) {
        std::int64_t m = scale < 0 ? -scale : scale;
        auto apply = [&](long double factor) { value = scale > 0 ? value * factor : value / factor; };
        apply(kPow10Small[m % 32]);
        // Below 10^32 the other two factors are 1 and change nothing: the
        // common case of a coordinate ends with the one step above.
        if (m >= 32) {
            if ((m / 32) % 16 != 0)
                apply(kPow10Medium[(m / 32) % 16]);
            if (m / 512 != 0)
                apply(kPow10Large[m / 512]);
        }
        if (std::isinf(value))
            return false;
    }
    result = negative ? -value : value;
    return true;
}

long double ReadNumberInExtendedMode(std::string_view text)
{
    long double value;
    return TryReadNumberInExtendedMode(text, value) ? value : 0.0L;
}

long double SafeStrToFloat(std::string_view text)
{
    ExtendedMode mode;
    return ReadNumberInExtendedMode(text);
}

bool TryReadNumber(std::string_view text, long double &value)
{
    ExtendedMode mode;
    return TryReadNumberInExtendedMode(text, value);
}

} // namespace orvella
