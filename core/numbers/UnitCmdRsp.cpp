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

constexpr std::uint64_t kEveryByte = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
constexpr std::uint64_t kZeros = 0x3030303030303030ull; // eight '0'

std::uint64_t Load8(const char *p)
{
    std::uint64_t chunk;
    std::memcpy(&chunk, p, 8);
    return chunk;
}

// The high bit of every byte of `chunk` that is not a decimal digit, each
// byte judged on its own (no carry or borrow crosses a byte).
std::uint64_t NonDigitBytes(std::uint64_t chunk)
{
    std::uint64_t atLeastZero = (chunk | kHighBits) - kZeros; // high bit: low seven bits >= '0'
    std::uint64_t aboveNine = (chunk & ~kHighBits) + (0x80 - 0x3A) * kEveryByte; // high bit: low seven bits > '9'
    return (chunk | ~atLeastZero | aboveNine) & kHighBits;
}

// The value of eight digit bytes, the first the most significant.
std::uint64_t EightDigitValue(std::uint64_t chunk)
{
    chunk -= kZeros;
    chunk = chunk * 10 + (chunk >> 8);
    return (((chunk & 0x000000FF000000FFull) * (100 + (1000000ull << 32)))
               + (((chunk >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32))))
        >> 32;
}

// When the eight bytes at `p` are all decimal digits, their value; otherwise
// -1. Eight digits are combined with three multiplications instead of eight
// dependent multiply-adds.
std::int64_t EightDigits(const char *p)
{
    std::uint64_t chunk = Load8(p);
    if (NonDigitBytes(chunk) != 0)
        return -1;
    return static_cast<std::int64_t>(EightDigitValue(chunk));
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

// --- The shortcut for the common shape ---
//
// Coordinates are written as an optional sign, a few digits, a point and a
// run of digits, and nothing else: "139.31245472500275", "-122.0841", "0".
// With at most 19 digits the rule's mantissa is that integer, exact in
// extended precision, and its scale is one division by 10^(digits after the
// point): the very operations below. Any other text goes to the reader
// above, which is the rule itself.

// Most digits the shortcut takes: below 10^19 < 2^64 no step can overflow.
constexpr std::ptrdiff_t kShortcutDigits = 19;

constexpr std::uint64_t kTenTo[]
    = { 1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull, 100000000ull };

// `chunk` with its first `keep` bytes moved to its end and '0' before them:
// the same `keep` digits as an eight-digit number. 1 <= keep <= 8.
std::uint64_t LastDigitsOf(std::uint64_t chunk, int keep)
{
    int fill = 8 - keep;
    return fill == 0 ? chunk : (chunk << (8 * fill)) | (kZeros >> (8 * keep));
}

// `chunk` whose last `keep` bytes are digits, with '0' in place of the bytes
// before them. 1 <= keep <= 7.
std::uint64_t TailDigitsOf(std::uint64_t chunk, int keep)
{
    std::uint64_t before = (std::uint64_t { 1 } << (8 * (8 - keep))) - 1;
    return (chunk & ~before) | (kZeros & before);
}

// The digits and the count after the point of the common shape, or false.
// `p` .. `end` is the text past its sign, 8 to 20 bytes long, all readable.
bool ReadLongShape(const char *p, const char *end, std::uint64_t &whole, std::ptrdiff_t &afterPoint)
{
    std::uint64_t head = Load8(p);
    std::uint64_t others = NonDigitBytes(head);
    if (others == 0)
        return false; // eight digits before any point: not the common shape
    int before = __builtin_ctzll(others) / 8;
    if (p[before] != '.')
        return false;
    whole = before == 0 ? 0 : EightDigitValue(LastDigitsOf(head, before));
    const char *q = p + before + 1;
    for (; end - q >= 8; q += 8) {
        std::uint64_t chunk = Load8(q);
        if (NonDigitBytes(chunk) != 0)
            return false;
        whole = whole * 100000000u + EightDigitValue(chunk);
    }
    if (auto rest = static_cast<int>(end - q); rest > 0) {
        // The last digits, read as the end of the eight bytes before `end`,
        // which lie inside the text.
        std::uint64_t chunk = TailDigitsOf(Load8(end - 8), rest);
        if (NonDigitBytes(chunk) != 0)
            return false;
        whole = whole * kTenTo[rest] + EightDigitValue(chunk);
    }
    afterPoint = end - (p + before + 1);
    return true;
}

// The same for a text of fewer than eight bytes past its sign, one by one.
bool ReadShortShape(const char *p, const char *end, std::uint64_t &whole, std::ptrdiff_t &afterPoint)
{
    whole = 0;
    while (p < end && IsDigit(*p))
        whole = whole * 10 + static_cast<unsigned>(*p++ - '0');
    afterPoint = 0;
    if (p < end && *p == '.') {
        const char *point = p++;
        while (p < end && IsDigit(*p))
            whole = whole * 10 + static_cast<unsigned>(*p++ - '0');
        afterPoint = p - point - 1;
    }
    return p == end;
}

// The value of a text of the common shape, or false for any other text.
bool TryReadCommonShape(std::string_view text, long double &result)
{
    const char *p = text.data();
    const char *end = p + text.size();
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+'))
        negative = *p++ == '-';
    std::ptrdiff_t length = end - p;
    // A point and 19 digits at most (the long shape has its point among its
    // first eight bytes, the short one is shorter); an empty text is no
    // number, for the reader to say.
    if (length == 0 || length > kShortcutDigits + 1)
        return false;
    std::uint64_t whole;
    std::ptrdiff_t afterPoint;
    if (!(length >= 8 ? ReadLongShape(p, end, whole, afterPoint) : ReadShortShape(p, end, whole, afterPoint)))
        return false;
    long double value = static_cast<long double>(whole);
    if (afterPoint != 0)
        value = value / kPow10Small[afterPoint];
    result = negative ? -value : value;
    return true;
}

bool TryReadByTheRule(std::string_view text, long double &result)
{
    NumberText number;
    long double value;
    if (!ReadNumberText(text, number) || !ScaleByPowerOfTen(number.mantissa, number.scale, value))
        return false;
    result = number.negative ? -value : value;
    return true;
}

} // namespace

bool TryReadNumberInExtendedMode(std::string_view text, long double &result)
{
    return TryReadCommonShape(text, result) || TryReadByTheRule(text, result);
}

bool TryReadNumberByTheRule(std::string_view text, long double &value)
{
    return TryReadByTheRule(text, value);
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
