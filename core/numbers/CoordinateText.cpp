#include "numbers/CoordinateText.h"

#include "numbers/ExactScale.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

namespace orvella {

namespace {

constexpr std::uint64_t kTen17 = 100000000000000000ull;
constexpr std::uint64_t kTen18 = 1000000000000000000ull;
constexpr int kFractionDigits = 7;

// A value's bits: the significand, the biased exponent and the sign.
struct ValueBits {
    std::uint64_t significand;
    int biased;
    bool negative;
};

ValueBits BitsOf(long double value)
{
    unsigned char bytes[10];
    std::memcpy(bytes, &value, sizeof bytes);
    ValueBits bits;
    std::memcpy(&bits.significand, bytes, 8);
    bits.biased = (bytes[8] | (bytes[9] << 8)) & 0x7FFF;
    bits.negative = (bytes[9] & 0x80) != 0;
    return bits;
}

// The magnitude as significand * 2^exponent.
BinaryValue Decompose(ValueBits bits)
{
    // Subnormals share the exponent of the smallest normal numbers.
    return { bits.significand, (bits.biased == 0 ? 1 : bits.biased) - 16383 - 63 };
}

BinaryValue Decompose(long double value)
{
    return Decompose(BitsOf(value));
}

// floor(log10(2^e)): 1292913986 / 2^32 is log10(2) to enough places that
// the product lands on the right side of every integer over the whole
// extended range, subnormals included (tools/gen_decimal_scales.py checks it).
constexpr int FloorLog10Pow2(int e)
{
    return static_cast<int>((std::int64_t { e } * 1292913986) >> 32);
}

// 5^0 .. 5^27, the largest power of five below 2^63.
constexpr auto kPow5 = [] {
    std::array<std::uint64_t, 28> table {};
    table[0] = 1;
    for (std::size_t i = 1; i < table.size(); ++i)
        table[i] = table[i - 1] * 5;
    return table;
}();

// The same for 0 <= s <= 27 with one 128-bit product: 5^27 < 2^63, so
// significand * 5^s < 2^127, and the power of two is a shift.
ScaledValue ScaleFast(BinaryValue b, int s)
{
    unsigned __int128 p = static_cast<unsigned __int128>(b.significand) * kPow5[static_cast<std::size_t>(s)];
    int shift = b.exponent + s;
    if (shift >= 0)
        return { static_cast<std::uint64_t>(p << shift), 0 };
    int k = -shift;
    if (k >= 128)
        return { 0, 0 };
    unsigned __int128 rest = p & ((static_cast<unsigned __int128>(1) << k) - 1);
    unsigned __int128 half = static_cast<unsigned __int128>(1) << (k - 1);
    std::uint64_t whole = static_cast<std::uint64_t>(p >> k);
    return { whole, rest > half || (rest == half && (whole & 1)) };
}

// --- The general fast path: a 192-bit power of ten from a table. ---

// 10^s = words * 2^exponent (rounded down), words least significant first.
struct DecimalScale {
    std::uint64_t words[3];
    int exponent;
};

#include "numbers/DecimalScales.inc"

// A magnitude m * 2^e is scaled by 10^(17 - e10), where e10 is floor(log10)
// of its leading bit's power of two, or one more when that estimate proves
// one too low. The table holds the scales of every finite extended value:
// from the largest, below 2^16384, to the smallest subnormal, 2^-16445.
constexpr int kLargestLeadingBit = 16383;
constexpr int kSmallestLeadingBit = -16445;
static_assert(kFirstDecimalScaleIndex * kDecimalScaleStep <= 17 - (FloorLog10Pow2(kLargestLeadingBit) + 1),
    "the table of decimal scales must reach the scale of the largest extended value");
static_assert((kFirstDecimalScaleIndex + std::ssize(kDecimalScales)) * kDecimalScaleStep
        > 17 - FloorLog10Pow2(kSmallestLeadingBit),
    "the table of decimal scales must reach the scale of the smallest subnormal");

using Wide = std::array<std::uint64_t, 4>; // 256 bits, least significant word first

// a * b for a 192-bit a.
Wide Multiply(const std::uint64_t (&a)[3], std::uint64_t b)
{
    using U128 = unsigned __int128;
    U128 t0 = static_cast<U128>(a[0]) * b;
    U128 t1 = static_cast<U128>(a[1]) * b + (t0 >> 64);
    U128 t2 = static_cast<U128>(a[2]) * b + (t1 >> 64);
    return { static_cast<std::uint64_t>(t0), static_cast<std::uint64_t>(t1), static_cast<std::uint64_t>(t2),
        static_cast<std::uint64_t>(t2 >> 64) };
}

// The 64 bits of `w` from bit `from` up (bits past the top read as 0).
std::uint64_t Bits64(const Wide &w, int from)
{
    auto word = static_cast<std::size_t>(from / 64);
    int bit = from % 64;
    std::uint64_t low = word < 4 ? w[word] >> bit : 0;
    std::uint64_t high = bit != 0 && word + 1 < 4 ? w[word + 1] << (64 - bit) : 0;
    return low | high;
}

bool Bit(const Wide &w, int at)
{
    return (w[static_cast<std::size_t>(at / 64)] >> (at % 64)) & 1;
}

// Whether the bits of `w` in [from, to) are all zero, or all one.
bool BitsAre(const Wide &w, int from, int to, bool ones)
{
    for (int at = from; at < to;) {
        int take = std::min(64, to - at);
        std::uint64_t mask = take == 64 ? ~std::uint64_t { 0 } : (std::uint64_t { 1 } << take) - 1;
        if ((Bits64(w, at) & mask) != (ones ? mask : 0))
            return false;
        at += take;
    }
    return true;
}

// 10^s as a 192-bit integer and its binary exponent, rounded down: the top
// 192 bits of 10^(28a) * 5^b, the factor 2^b going into the exponent. The
// table entry lies less than one unit below its power, the product less than
// 5^b units, and cutting it to 192 bits at least 5^b / 2 units: so the result
// lies less than 3 units of its last place below 10^s, and exactly on it
// while 5^s fits 192 bits.
DecimalScale ScaleOfTen(int s)
{
    int index = (s >= 0 ? s : s - (kDecimalScaleStep - 1)) / kDecimalScaleStep; // rounded down
    int b = s - index * kDecimalScaleStep;
    const DecimalScale &base = kDecimalScales[index - kFirstDecimalScaleIndex];
    if (b == 0)
        return base;
    Wide product = Multiply(base.words, kPow5[static_cast<std::size_t>(b)]);
    int drop = 64 - __builtin_clzll(product[3]); // product[3] != 0: the product exceeds 2^192
    return { { Bits64(product, drop), Bits64(product, drop + 64), Bits64(product, drop + 128) },
        base.exponent + b + drop };
}

// Whether m * 2^e * 10^s is an integer.
bool IsInteger(std::uint64_t m, int e, int s)
{
    int twos = __builtin_ctzll(m);
    if (s >= 0)
        return e + s >= 0 || twos >= -(e + s); // m * 5^s * 2^(e+s)
    int t = -s; // m * 2^(e-t) / 5^t
    if (t >= static_cast<int>(kPow5.size()) || m % kPow5[static_cast<std::size_t>(t)] != 0)
        return false;
    return twos + e - t >= 0;
}

// floor(m * 2^e * 10^s) and its rounding for every s the extended range
// needs, from one 64 x 192-bit product: x = W / 2^sh with W = m * P.
ScaledValue ScaleByTable(BinaryValue b, int s)
{
    DecimalScale p = ScaleOfTen(s);
    Wide w = Multiply(p.words, b.significand);
    int sh = -(b.exponent + p.exponent); // 128 or more: P has 192 bits and x < 2^64
    std::uint64_t whole = Bits64(w, sh);
    bool halfBit = Bit(w, sh - 1);
    if (s >= 0 && s <= kLastExactDecimalScale) {
        // P is exact, so W is: half-even on the exact remainder.
        bool above = halfBit && !BitsAre(w, 0, sh - 1, false);
        return { whole, halfBit && (above || (whole & 1)) };
    }

    // P lies less than 3 units below the exact scale, so W lies less than
    // 3m units below the exact X = x * 2^sh. Decisions are taken on 2x.
    int errorBits = 64 - __builtin_clzll(b.significand) + 2; // 3m < 2^errorBits
    if (IsInteger(b.significand, b.exponent + 1, s)) {
        // 2x is an integer, so X is the multiple of 2^(sh-1) at or just above W.
        if (!BitsAre(w, 0, sh - 1, false)) {
            whole += halfBit ? 1 : 0;
            halfBit = !halfBit;
        }
        // x is a whole number, or lies exactly halfway: ties to even.
        return { whole, halfBit && (whole & 1) };
    }
    // 2x is no integer. When W's bits below the half lie further than the
    // error from the next multiple of 2^(sh-1), X lies in the same interval
    // between multiples of one half as W, and the half bit decides; a tie
    // is impossible. tools/gen_decimal_scales.py proves that every finite
    // extended value lies far enough; exact arithmetic stays as a safe answer.
    if (BitsAre(w, errorBits, sh - 1, true)) [[unlikely]]
        return ScaleExact(b, s);
    return { whole, halfBit };
}

ScaledValue ScaleFastOrTable(BinaryValue b, int s)
{
    return s >= 0 && s <= 27 ? ScaleFast(b, s) : ScaleByTable(b, s);
}

template <typename Scale> Decimal18 Round18(BinaryValue b, Scale scale)
{
    if (b.significand == 0)
        return {};
    int bits = 64 - __builtin_clzll(b.significand);
    int e10 = FloorLog10Pow2(b.exponent + bits - 1); // may be one too low
    ScaledValue t = scale(b, 17 - e10);
    if (t.whole >= kTen18) {
        ++e10;
        t = scale(b, 17 - e10);
    }
    std::uint64_t digits = t.whole + static_cast<std::uint64_t>(t.roundUp);
    if (digits == kTen18) { // 999...95 rounded up to the next power of ten
        digits = kTen17;
        ++e10;
    }
    return { digits, e10 };
}

} // namespace

Decimal18 RoundToDecimal18Exact(long double magnitude)
{
    return Round18(Decompose(magnitude), ScaleExact);
}

Decimal18 RoundToDecimal18(long double magnitude)
{
    return Round18(Decompose(magnitude), ScaleFastOrTable);
}

namespace {

const char kDigitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                           "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                           "8081828384858687888990919293949596979899";

// Writes `n` as exactly `width` decimal digits (leading zeros included).
template <typename UInt> void WriteDigits(UInt n, int width, char *out)
{
    char *p = out + width;
    while (p - out >= 2) {
        p -= 2;
        std::memcpy(p, kDigitPairs + 2 * (n % 100), 2);
        n /= 100;
    }
    if (p > out)
        *--p = static_cast<char>('0' + n % 10);
}

constexpr std::uint64_t kPow10[] = { 1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull,
    100000000ull, 1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull, 10000000000000ull,
    100000000000000ull, 1000000000000000ull, 10000000000000000ull, 100000000000000000ull, 1000000000000000000ull };

int DigitCount(std::uint64_t n)
{
    int count = 1;
    while (count < 19 && n >= kPow10[count])
        ++count;
    return count;
}

// n / 10^k, one function for each k: a division by a constant compiles to a
// multiplication, where a division by a variable would cost more than the
// rest of the conversion together.
using DivideFn = std::uint64_t (*)(std::uint64_t);
template <std::size_t... K> constexpr std::array<DivideFn, sizeof...(K)> MakeDividersByPow10(std::index_sequence<K...>)
{
    return { +[](std::uint64_t n) { return n / kPow10[K]; }... };
}
constexpr auto kDivideByPow10 = MakeDividersByPow10(std::make_index_sequence<19>());

constexpr std::uint32_t kFractionUnit = 10000000; // 10^kFractionDigits

std::size_t WriteZero(char *out)
{
    std::memcpy(out, "0.0000000", 9);
    return 9;
}

// 19 or more digits before the point: scientific form, trailing zeros dropped.
char *WriteScientific(Decimal18 d, char *p)
{
    char digits[18];
    WriteDigits(d.digits, 18, digits);
    int last = 17;
    while (last > 0 && digits[last] == '0')
        --last;
    *p++ = digits[0];
    if (last > 0) {
        *p++ = '.';
        std::memcpy(p, digits + 1, static_cast<std::size_t>(last));
        p += last;
    }
    *p++ = 'E';
    int width = DigitCount(static_cast<std::uint64_t>(d.exponent));
    WriteDigits(static_cast<std::uint64_t>(d.exponent), width, p);
    return p + width;
}

// 10^10 and up: all 18 digits are kept, zeros fill up to the seventh place.
char *WriteAllDigits(Decimal18 d, char *p)
{
    int zeros = d.exponent - 10;
    int total = 18 + zeros;
    char digits[32];
    WriteDigits(d.digits, 18, digits);
    std::memset(digits + 18, '0', static_cast<std::size_t>(zeros));
    int intDigits = total - kFractionDigits;
    std::memcpy(p, digits, static_cast<std::size_t>(intDigits));
    p += intDigits;
    *p++ = '.';
    std::memcpy(p, digits + intDigits, kFractionDigits);
    return p + kFractionDigits;
}

// The 18-digit decimal cut after the seventh place, as a count of units of
// that place; `cut` (1 or more) of its digits lie beyond it.
std::uint64_t CutToSevenPlaces(Decimal18 d, int cut)
{
    if (cut > 18)
        return 0; // below 10^-8: nothing reaches half a unit
    std::uint64_t unit = kPow10[cut];
    std::uint64_t kept = kDivideByPow10[static_cast<std::size_t>(cut)](d.digits);
    // Half away from zero, judged on the first digit cut from the 18-digit
    // decimal: that digit is 5 or more exactly when the cut-off part is
    // at least 5 * 10^(cut - 1), half a unit of the seventh place.
    if (d.digits - kept * unit >= unit / 2)
        ++kept;
    return kept;
}

// `kept` units of the seventh place in fixed-point form; "0" before the point below 1.
char *WriteSevenPlaces(std::uint64_t kept, char *p)
{
    std::uint64_t whole = kept / kFractionUnit;
    auto fraction = static_cast<std::uint32_t>(kept - whole * kFractionUnit);
    int intDigits = DigitCount(whole);
    WriteDigits(whole, intDigits, p);
    p += intDigits;
    *p++ = '.';
    WriteDigits(fraction, kFractionDigits, p);
    return p + kFractionDigits;
}

// The eight decimal digits of n < 10^8 as byte values 0..9, the first digit
// in the lowest byte (the first in memory): the halves, the pairs and the
// digits split in parallel, by multiplications that divide exactly in range
// (h * 10486 >> 20 is h / 100 for h < 10^4, p * 103 >> 10 is p / 10 for p < 100).
std::uint64_t EightDigitBytes(std::uint32_t n)
{
    std::uint64_t v = (n / 10000) | (std::uint64_t { n % 10000 } << 32);
    std::uint64_t hundreds = ((v * 10486) >> 20) & 0x0000007F0000007Full;
    v = ((v - hundreds * 100) << 16) | hundreds;
    std::uint64_t tens = ((v * 103) >> 10) & 0x000F000F000F000Full;
    return ((v - tens * 10) << 8) | tens;
}

// The same for the four digits of n < 10^4, in the four low bytes.
std::uint32_t FourDigitBytes(std::uint32_t n)
{
    std::uint32_t hundreds = (n * 5243) >> 19; // n / 100 for n < 10^4
    std::uint32_t v = ((n - hundreds * 100) << 16) | hundreds;
    std::uint32_t tens = ((v * 103) >> 10) & 0x000F000Fu;
    return ((v - tens * 10) << 8) | tens;
}

constexpr std::uint64_t kZeroBytes = 0x3030303030303030ull; // eight '0'

// WriteSevenPlaces without its loops, for fewer than 10^8 before the point:
// both parts as eight digits at once, the leading zeros of the whole part
// dropped and the fraction's leading zero (it is below 10^7) overwritten by
// the point. Writes up to 16 bytes, whatever the length of the text.
static_assert(kMaxCoordinateText >= 1 + 16, "a sign and the 16 bytes WriteSevenPlacesAtOnce may write");
char *WriteSevenPlacesAtOnce(std::uint64_t kept, char *p)
{
    std::uint64_t whole = kept / kFractionUnit;
    if (whole >= 100000000) [[unlikely]]
        return WriteSevenPlaces(kept, p);
    auto fraction = static_cast<std::uint32_t>(kept - whole * kFractionUnit);
    if (whole < 10000) {
        // Degrees: half the work.
        std::uint32_t wholeDigits = FourDigitBytes(static_cast<std::uint32_t>(whole));
        int zeros = __builtin_ctz(wholeDigits | (std::uint32_t { 1 } << 24)) / 8; // the last digit stays
        std::uint32_t wholeText = (wholeDigits + static_cast<std::uint32_t>(kZeroBytes)) >> (8 * zeros);
        std::memcpy(p, &wholeText, 4);
        p += 4 - zeros;
    } else {
        std::uint64_t wholeDigits = EightDigitBytes(static_cast<std::uint32_t>(whole));
        int zeros = __builtin_ctzll(wholeDigits | (std::uint64_t { 1 } << 56)) / 8;
        std::uint64_t wholeText = (wholeDigits + kZeroBytes) >> (8 * zeros);
        std::memcpy(p, &wholeText, 8);
        p += 8 - zeros;
    }
    std::uint64_t fractionText = EightDigitBytes(fraction) + kZeroBytes;
    std::memcpy(p, &fractionText, 8);
    *p = '.';
    return p + 8;
}

// The text by the 18-digit decimal, as the rule is written. It takes the
// value's bits, already read, rather than the value: reading them again from
// a value passed in memory stalls on the store that wrote it.
std::size_t FormatByDecimal18(ValueBits bits, char *out)
{
    bool negative = bits.negative;
    // The sign bit plays no part in the decomposition: this is the magnitude.
    Decimal18 d = Round18(Decompose(bits), ScaleFastOrTable);
    int cut = 10 - d.exponent; // digits of the 18 that lie beyond the seventh place
    std::uint64_t kept = cut > 0 ? CutToSevenPlaces(d, cut) : 0;
    if (cut > 0 && kept == 0)
        return WriteZero(out); // no sign on a zero

    char *p = out;
    if (negative)
        *p++ = '-';
    if (d.exponent >= 18)
        p = WriteScientific(d, p);
    else if (cut <= 0)
        p = WriteAllDigits(d, p);
    else
        p = WriteSevenPlaces(kept, p);
    return static_cast<std::size_t>(p - out);
}

// The shortcut, for magnitudes x from 2^-27 up to 2^33, where the 18-digit
// decimal D = d * 10^(e10-17) always has digits beyond the seventh place
// (cut = 10 - e10 >= 1), and the rule's answer is y' = d / 10^cut rounded
// half up. Take y = x * 10^7 = m * 5^7 / 2^k exactly, from one 128-bit
// product. d is within half a unit of x * 10^(17-e10), so |y' - y| <=
// 10^(e10-10) / 2, and 10^e10 <= x (1 + 10^-17) < 2^(57-k) (1 + 10^-17):
// less than 2^23 units of the product's last bit. Where y lies at least that
// far from the half between two units of the seventh place, y and y' round
// to the same unit, which y's own rounding gives; nearer (a share of
// 2^(24-k) of the values: for degrees, from 1 to 256, at most 3 in 10^8)
// the decimal decides.
constexpr int kShortcutLowest = 16383 - 27; // biased exponents
constexpr int kShortcutBeyond = 16383 + 33;
constexpr std::uint64_t kDoubtNearHalf = std::uint64_t { 1 } << 23;

// product / 2^k rounded half up, or nothing where the part below the unit
// lies within kDoubtNearHalf of a half; `Low` holds the k bits below the unit.
template <typename Low> std::optional<std::uint64_t> RoundClearOfHalf(unsigned __int128 product, int k)
{
    Low rest = static_cast<Low>(product) & ((Low { 1 } << k) - 1);
    Low half = Low { 1 } << (k - 1);
    Low fromHalf = rest >= half ? rest - half : half - rest;
    if (fromHalf < kDoubtNearHalf)
        return std::nullopt;
    return static_cast<std::uint64_t>(product >> k) + (rest >= half ? 1 : 0);
}

} // namespace

std::size_t FormatCoordinate(long double value, char *out)
{
    // The sign and the size come from the value's bits, as its decomposition
    // does: testing them on the x87 unit (fxam, fnstsw, a compare) waits for
    // the value just passed in memory and took a third of the conversion.
    ValueBits bits = BitsOf(value);
    // Below 2^-27 (about 7.5e-9) every value cuts to zero; the decimal
    // conversion is not needed at all. Those are the values whose biased
    // exponent lies below 16383 - 27, zero and the subnormals among them.
    if (bits.biased < kShortcutLowest)
        return WriteZero(out);
    if (bits.biased >= kShortcutBeyond)
        return FormatByDecimal18(bits, out);

    int k = 16383 + 63 - 7 - bits.biased; // y = product / 2^k; 24 <= k <= 83
    unsigned __int128 product = static_cast<unsigned __int128>(bits.significand) * kPow5[7];
    // From 2^-7 up (k < 64) the part below the unit lies in the low word.
    std::optional<std::uint64_t> rounded
        = k < 64 ? RoundClearOfHalf<std::uint64_t>(product, k) : RoundClearOfHalf<unsigned __int128>(product, k);
    if (!rounded) [[unlikely]]
        return FormatByDecimal18(bits, out);
    std::uint64_t kept = *rounded;
    if (kept == 0)
        return WriteZero(out); // no sign on a zero
    char *p = out;
    if (bits.negative)
        *p++ = '-';
    p = WriteSevenPlacesAtOnce(kept, p);
    return static_cast<std::size_t>(p - out);
}

std::size_t FormatCoordinateByDecimal18(long double value, char *out)
{
    ValueBits bits = BitsOf(value);
    if (bits.biased < kShortcutLowest)
        return WriteZero(out);
    return FormatByDecimal18(bits, out);
}

std::string FormatCoordinate(long double value)
{
    char buffer[kMaxCoordinateText];
    return std::string(buffer, FormatCoordinate(value, buffer));
}

} // namespace orvella
