#include "numbers/UnitCmdRsp.h"

#include "base/ExtendedFloat.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

namespace orvella {

namespace {

#include "numbers/PowersOfTen.inc"

constexpr std::int64_t kExponentReadLimit = 500; // reading stops once the exponent reaches this

// The scale 10^m is the product of 10^(m mod 32), 10^(32*((m/32) mod 16))
// and 10^(512*(m/512)), one factor from each table.
constexpr std::int64_t kSmallPowers = std::size(kPow10Small);
constexpr std::int64_t kMediumPowers = std::size(kPow10Medium);
constexpr std::int64_t kLargeStep = kSmallPowers * kMediumPowers;
static_assert(kSmallPowers == 32 && kMediumPowers == 16);

// From here down the value is zero outright. The rule's large factor for
// such a scale, 10^5120 or more, overflows to infinity, and every finite
// mantissa divided by it is zero; the table of large powers holds exactly
// the factors of the scales above this limit, the largest of them finite.
constexpr std::int64_t kScaleToZero = -5120;
static_assert(std::ssize(kPow10Large) * kLargeStep == -kScaleToZero,
    "the large powers must cover every scale down to the scale-to-zero limit, and no further");
static_assert(kPow10Large[std::size(kPow10Large) - 1] < std::numeric_limits<long double>::infinity());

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

// The mantissa's digits accumulated as A = A*10 + d. While they form an
// integer below 2^64 that sum is exact in extended precision, so integer
// arithmetic gives the very same value; only past 2^64 does rounding start
// and A moves to long double.
class Mantissa {
public:
    /// Reads the run of digits at `p`, which moves past it; returns its length.
    std::int64_t ReadRun(const char *&p, const char *end)
    {
        const char *runStart = p;
        // Digit runs of coordinates are long: take eight at a time while they
        // certainly stay below the unchecked limit.
        while (end - p >= 8 && digits_ + 8 <= kUncheckedDigits) {
            std::int64_t eight = EightDigits(p);
            if (eight < 0)
                break;
            whole_ = whole_ * 100000000u + static_cast<std::uint64_t>(eight);
            digits_ += 8;
            p += 8;
        }
        while (p < end && IsDigit(*p))
            Add(static_cast<unsigned>(*p++ - '0'));
        return p - runStart;
    }

    long double Value() const { return isWide_ ? wide_ : static_cast<long double>(whole_); }

private:
    void Add(unsigned d)
    {
        if (digits_ < kUncheckedDigits) {
            ++digits_;
            whole_ = whole_ * 10 + d;
            return;
        }
        if (!isWide_) {
            if (whole_ <= (UINT64_MAX - d) / 10) {
                whole_ = whole_ * 10 + d;
                return;
            }
            wide_ = static_cast<long double>(whole_);
            isWide_ = true;
        }
        wide_ = wide_ * 10;
        wide_ = wide_ + static_cast<long double>(d);
    }

    std::uint64_t whole_ = 0;
    long double wide_ = 0;
    bool isWide_ = false;
    int digits_ = 0;
};

// What the syntax gives: the value is (negative ? -1 : 1) * mantissa * 10^scale.
struct NumberText {
    bool negative = false;
    long double mantissa = 0;
    std::int64_t scale = 0; // the exponent less the digits after the point
};

void SkipSpaces(const char *&p, const char *end)
{
    while (p < end && *p == ' ')
        ++p;
}

// Reads `text` by the syntax; false for a text that is not a number. The
// text ends at its first NUL. A NUL matches none of the bytes the syntax
// looks for, so the scan stops at it as it would at the end; only the final
// "nothing else follows" test needs to know.
bool ReadNumberText(std::string_view text, NumberText &number)
{
    const char *p = text.data();
    const char *end = p + text.size();

    SkipSpaces(p, end);
    if (p < end && (*p == '+' || *p == '-'))
        number.negative = *p++ == '-';

    Mantissa mantissa;
    bool sawMantissa = mantissa.ReadRun(p, end) > 0;
    std::int64_t digitsAfterPoint = 0;
    if (p < end && *p == '.') {
        ++p;
        sawMantissa = true;
        digitsAfterPoint = mantissa.ReadRun(p, end);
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
    SkipSpaces(p, end);
    if (p != end && *p != '\0')
        return false;

    number.mantissa = mantissa.Value();
    number.scale = (negativeExponent ? -exponent : exponent) - digitsAfterPoint;
    return true;
}

// mantissa * 10^scale by the three factors of the rule; false when the
// result overflows.
bool ScaleByPowerOfTen(long double mantissa, std::int64_t scale, long double &value)
{
    value = mantissa;
    if (std::isinf(value))
        return false;
    if (scale == 0)
        return true;
    if (scale <= kScaleToZero) {
        value = 0.0L;
        return true;
    }
    std::int64_t m = scale < 0 ? -scale : scale;
    auto apply = [&](long double factor) { value = scale > 0 ? value * factor : value / factor; };
    apply(kPow10Small[m % kSmallPowers]);
    // Below 10^32 the other two factors are 1 and change nothing: the
    // common case of a coordinate ends with the one step above.
    if (m >= kSmallPowers) {
        if ((m / kSmallPowers) % kMediumPowers != 0)
            apply(kPow10Medium[(m / kSmallPowers) % kMediumPowers]);
        if (m / kLargeStep != 0)
            apply(kPow10Large[m / kLargeStep]);
    }
    return !std::isinf(value);
}

} // namespace

bool TryReadNumberInExtendedMode(std::string_view text, long double &result)
{
    NumberText number;
    long double value;
    if (!ReadNumberText(text, number) || !ScaleByPowerOfTen(number.mantissa, number.scale, value))
        return false;
    result = number.negative ? -value : value;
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
