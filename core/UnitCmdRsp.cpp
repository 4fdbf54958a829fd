#include "UnitCmdRsp.h"

#include "ExtendedFloat.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace orvella {

namespace {

#include "PowersOfTen.inc"

constexpr std::int64_t kExponentReadLimit = 500; // reading stops once the exponent reaches this
constexpr std::int64_t kScaleToZero = -5120;     // from here down the value is zero outright

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

long double ReadNumberInExtendedMode(std::string_view text)
{
    if (const void *nul = std::memchr(text.data(), '\0', text.size()))
        text = text.substr(0, static_cast<std::size_t>(static_cast<const char *>(nul) - text.data()));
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
    std::int64_t digitsAfterPoint = 0;
    bool sawMantissa = false;
    auto addDigit = [&](unsigned d) {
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
    while (p < end && IsDigit(*p)) {
        addDigit(static_cast<unsigned>(*p++ - '0'));
        sawMantissa = true;
    }
    if (p < end && *p == '.') {
        ++p;
        sawMantissa = true;
        while (p < end && IsDigit(*p)) {
            addDigit(static_cast<unsigned>(*p++ - '0'));
            ++digitsAfterPoint;
        }
    }
    if (!sawMantissa)
        return 0.0L;

    std::int64_t exponent = 0;
    bool negativeExponent = false;
    if (p < end && (*p == 'E' || *p == 'e')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-'))
            negativeExponent = *p++ == '-';
        while (p < end && IsDigit(*p)) {
            if (exponent >= kExponentReadLimit)
                return 0.0L; // a digit left unread
            exponent = exponent * 10 + (*p++ - '0');
        }
    }
    while (p < end && *p == ' ')
        ++p;
    if (p != end)
        return 0.0L;

    long double value = isWide ? wide : static_cast<long double>(whole);
    if (std::isinf(value))
        return 0.0L;

    std::int64_t scale = (negativeExponent ? -exponent : exponent) - digitsAfterPoint;
    if (scale <= kScaleToZero) {
        value = 0.0L;
    } else if (scale != 0) {
        std::int64_t m = scale < 0 ? -scale : scale;
        // Factors of 1 are skipped; multiplying or dividing by 1 changes nothing.
        long double factors[3] = {kPow10Small[m % 32], kPow10Medium[(m / 32) % 16], kPow10Large[m / 512]};
        for (long double factor : factors) {
            if (factor == 1.0L)
                continue;
            if (scale > 0)
                value = value * factor;
            else
                value = value / factor;
        }
        if (std::isinf(value))
            return 0.0L;
    }
    return negative ? -value : value;
}

long double SafeStrToFloat(std::string_view text)
{
    ExtendedMode mode;
    return ReadNumberInExtendedMode(text);
}

} // namespace orvella
