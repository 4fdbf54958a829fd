#include "numbers/CoordinateText.h"
#include "ExactValue.h"
#include "numbers/UnitCmdRsp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace orvella {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the type's own namespace,
// outside the unnamed one. The exponent belongs to the first of the 18 digits, hence the 17:
// digits 139700000000000000 with exponent 2 print as 139700000000000000e-15, which is 139.7.
void PrintTo(const Decimal18 &d, std::ostream *os)
{
    *os << d.digits << "e" << d.exponent - 17;
}

namespace {

struct FormatCase {
    const char *text; // read by the tool's own number reader
    const char *expected;
};

// Each text goes through the tool's own reader, then the formatter.
template <std::size_t N> void ExpectTexts(const FormatCase (&cases)[N])
{
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
    for (const auto &c : cases)
        EXPECT_EQ(FormatCoordinate(SafeStrToFloat(c.text)), c.expected) << "text: " << c.text;
}

TEST(FormatCoordinate, WritesSevenDecimals)
{
    const FormatCase cases[] = {
        { "0", "0.0000000" },
        { "139.7", "139.7000000" },
        { "35.6", "35.6000000" },
        { "-0.5", "-0.5000000" },
        { "0.1", "0.1000000" },
        { "-139.69998889", "-139.6999889" },
        { "180", "180.0000000" },
        { "123456.7", "123456.7000000" },
    };
    ExpectTexts(cases);
}

// Only the eighth decimal of the 18-digit decimal decides. 139.70000005 has a 5 there and goes up,
// while 1.000000049999 has a 4 and stays, whatever follows. Negative values grow in magnitude the
// same way.
TEST(FormatCoordinate, TiesAwayFromZeroOnTheEighteenDigitDecimal)
{
    // The stored values of these lie just below the tie; the 18-digit decimal
    // is the tie itself, and that decides.
    const FormatCase cases[] = {
        { "139.70000005", "139.7000001" },
        { "35.60000025", "35.6000003" },
        { "1.00000015", "1.0000002" },
        { "-1.00000015", "-1.0000002" },
        { "0.00000005", "0.0000001" },
        { "0.00000015", "0.0000002" },
        { "2.00000025", "2.0000003" },
        { "9.99999995", "10.0000000" },
        { "-99.99999995", "-100.0000000" },
        { "1.000000049999", "1.0000000" },
    };
    ExpectTexts(cases);
}

TEST(FormatCoordinate, ZeroResultsHaveNoSign)
{
    // The sign depends on the rounded result, not on the input: -0.00000004 rounds to zero and
    // loses it, -0.00000006 rounds to -0.0000001 and keeps it.
    const FormatCase cases[] = {
        { "-0", "0.0000000" },
        { "-0.00000004", "0.0000000" },
        { "0.0000000499999", "0.0000000" },
        { "-1e-300", "0.0000000" },
        { "1e-4940", "0.0000000" },
        { "-0.00000006", "-0.0000001" },
        { "-0.000000050", "-0.0000001" },
    };
    ExpectTexts(cases);
}

TEST(FormatCoordinate, NothingIsCutFromTenToTheTenUp)
{
    // Digits beyond the 18th are rounded off before the seven decimals are written.
    // 123456789012.3456789 has 19 digits, becomes 123456789012.345679 and is then padded to
    // .3456790.
    const FormatCase cases[] = {
        { "12345678901.234567891", "12345678901.2345679" },
        { "123456789012.3456789", "123456789012.3456790" },
        { "999999999999999999", "999999999999999999.0000000" },
        { "-100000000000000000", "-100000000000000000.0000000" },
        { "9999999999.5", "9999999999.5000000" },
    };
    ExpectTexts(cases);
}

TEST(FormatCoordinate, NineteenIntegerDigitsTurnScientific)
{
    // The form is chosen after rounding to 18 digits: 999999999999999999.6 becomes 1 with exponent
    // 18 and so turns scientific, although the value itself is below 1e18. Trailing zeros of the
    // fraction are dropped.
    const FormatCase cases[] = {
        { "1e20", "1E20" },
        { "-1.5e19", "-1.5E19" },
        { "1e18", "1E18" },
        { "999999999999999999.6", "1E18" },
        { "123456789012345678901234", "1.23456789012345679E23" },
        { "1e4000", "1E4000" },
        { "-2.5e300", "-2.5E300" },
    };
    ExpectTexts(cases);
    // Passed as a number and not through the reader, because its 18-digit rounding lies above the
    // largest value itself.
    EXPECT_EQ(FormatCoordinate(std::numeric_limits<long double>::max()), "1.18973149535723177E4932");
}

// The 18 significant digits and decimal exponent that glibc's printf gives,
// which rounds the exact binary value half to even: an independent reference.
Decimal18 PrintfDecimal18(long double magnitude)
{
    char text[64];
    // One digit before the point and 17 after it make the 18 significant digits.
    std::snprintf(text, sizeof text, "%.17Le", magnitude);
    std::string digits;
    const char *p = text;
    for (; *p != 'e'; ++p)
        if (*p != '.')
            digits += *p;
    // With the point left out, 1.39700000000000000e+02 becomes digits 139700000000000000 and
    // exponent 2. Eighteen digits always fit in 64 bits.
    return { std::stoull(digits), std::atoi(p + 1) };
}

// The seven-decimal text built from printf's 18 digits with decimal string
// arithmetic only: the written rule, independent of the formatter's integers.
std::string ModelText(long double value)
{
    bool negative = std::signbit(value);
    long double magnitude = std::fabs(value);
    // Zero has to leave here: its digits would be the single character "0", and the loop below
    // reads 18 of them.
    if (magnitude == 0)
        return "0.0000000";
    Decimal18 d = PrintfDecimal18(magnitude);
    std::string digits = std::to_string(d.digits);
    if (d.exponent >= 18) {
        std::string rest = digits.substr(1);
        while (!rest.empty() && rest.back() == '0')
            rest.pop_back();
        std::string text = negative ? "-" : "";
        text += digits.substr(0, 1);
        if (!rest.empty())
            text += "." + rest;
        return text + "E" + std::to_string(d.exponent);
    }
    // Place the digits on a fixed grid: 30 places before the point, 40 after.
    std::string grid(70, '0');
    // Index 29 holds the units digit, so exponent 2 starts at index 27: for 139.7 the digits 1, 3,
    // 9 fill 27 to 29 and the 7 lands on 30, the first decimal.
    int first = 30 - 1 - d.exponent;
    // Very small values put digits past the end of the grid, where they are dropped; they are far
    // too low to affect the eighth decimal.
    for (int i = 0; i < 18; ++i)
        if (first + i >= 0 && first + i < 70)
            grid[static_cast<std::size_t>(first + i)] = digits[static_cast<std::size_t>(i)];
    std::string kept = grid.substr(0, 37);
    if (grid[37] >= '5') {
        int i = 36;
        // The carry needs no lower bound. Exponents here are at most 17, so the first digit sits
        // at index 12 or later with zeros before it. For 9.99999995 the eight nines turn to 0 and
        // index 28 becomes 1, giving 10.0000000.
        while (kept[static_cast<std::size_t>(i)] == '9')
            kept[static_cast<std::size_t>(i--)] = '0';
        ++kept[static_cast<std::size_t>(i)];
    }
    std::string whole = kept.substr(0, 30);
    std::size_t nonZero = whole.find_first_not_of('0');
    whole = nonZero == std::string::npos ? "0" : whole.substr(nonZero);
    std::string text = whole + "." + kept.substr(30);
    // Tested on the finished text, so a negative value that rounds to zero gets no sign.
    if (text == "0.0000000")
        return text;
    return (negative ? "-" : "") + text;
}

long double RandomValue(std::mt19937_64 &rng, int minExponent, int maxExponent)
{
    // The set top bit gives a full 64-bit significand, so the magnitude lies from 2^exponent up
    // to, but not including, 2^(exponent + 1). Both exponent limits are inclusive.
    std::uint64_t significand = rng() | (std::uint64_t { 1 } << 63);
    int exponent = minExponent + static_cast<int>(rng() % static_cast<unsigned>(maxExponent - minExponent + 1));
    long double value = std::ldexp(static_cast<long double>(significand), exponent - 63);
    return rng() % 2 ? -value : value;
}

TEST(FormatCoordinate, AgreesWithAnIndependentDecimalModel)
{
    std::mt19937_64 rng(7);
    struct Range {
        int minExponent, maxExponent, count;
    } ranges[] = {
        { -30, 70, 200000 }, // coordinates and everything around the fixed and scientific borders
        { -16000, 16383, 20000 },
    };
    for (const auto &r : ranges)
        for (int i = 0; i < r.count; ++i) {
            long double v = RandomValue(rng, r.minExponent, r.maxExponent);
            // Stops at the first mismatch instead of printing up to 200,000 of them, and shows the
            // exact value for a retry.
            ASSERT_EQ(FormatCoordinate(v), ModelText(v)) << test::Exact(v);
        }
}

TEST(FormatCoordinate, TiesOfTheDecimalModelCarryTheSameWay)
{
    // Decimal texts on or next to a seventh-place tie, through the reader.
    std::mt19937_64 rng(11);
    for (int i = 0; i < 100000; ++i) {
        // Behind a nonzero whole part, the run of nines exceeds 18 digits and rounds to the tie:
        // 12.123456749999999999 becomes 12.1234567500000000 and is carried up. With a whole part
        // of 0 it fits and stays below.
        std::string text = std::to_string(rng() % 200000) + "." + std::to_string(1000000 + rng() % 9000000)
            + (rng() % 2 ? "5" : "49999999999") + std::string(rng() % 3, '0');
        long double v = SafeStrToFloat(text);
        ASSERT_EQ(FormatCoordinate(v), ModelText(v)) << text;
    }
}

TEST(RoundToDecimal18, FastPathAgreesWithExactArithmeticAndPrintf)
{
    std::mt19937_64 rng(99);
    for (int i = 0; i < 200000; ++i) {
        // PrintfDecimal18 needs a magnitude, since a minus sign would end up among its digits.
        long double v = std::fabs(RandomValue(rng, -40, 80));
        Decimal18 fast = RoundToDecimal18(v);
        ASSERT_EQ(fast, RoundToDecimal18Exact(v)) << test::Exact(v);
        ASSERT_EQ(fast, PrintfDecimal18(v)) << test::Exact(v);
    }
    for (long double v : { std::numeric_limits<long double>::denorm_min(), std::numeric_limits<long double>::min(),
             std::numeric_limits<long double>::max(), 1e18L, 1e17L, 0.1L })
        EXPECT_EQ(RoundToDecimal18Exact(v), PrintfDecimal18(v)) << test::Exact(v);
}

// Every binary exponent of the extended format, from the subnormals to the
// largest values, with random significands and with the significands that
// make whole numbers and exact halves (powers of ten, 5^k, few set bits).
TEST(RoundToDecimal18, TableAgreesWithExactArithmeticOverTheWholeRange)
{
    std::mt19937_64 rng(4932);
    // A failed ASSERT returns from this lambda only, so the loops go on to the next value.
    auto check = [](long double v) {
        Decimal18 fast = RoundToDecimal18(v);
        ASSERT_EQ(fast, RoundToDecimal18Exact(v)) << test::Exact(v);
        ASSERT_EQ(fast, PrintfDecimal18(v)) << test::Exact(v);
    };
    for (int exponent = -16445; exponent <= 16383; exponent += 7) {
        std::uint64_t random = rng() | (std::uint64_t { 1 } << 63);
        check(std::ldexp(static_cast<long double>(random), exponent - 63));
        // The shift leaves significands of varying length, zero included. Exponents near the lower
        // end give subnormals, where ldexp has fewer bits to keep.
        check(std::ldexp(static_cast<long double>(rng() >> (rng() % 64)), exponent - 63));
    }
    // 5^27 is the largest power of five that fits in 64 bits. Its triple wraps, which is defined
    // for unsigned numbers and merely gives another significand to check.
    std::uint64_t powerOfFive = 1;
    for (int k = 0; k <= 27; ++k, powerOfFive *= 5)
        for (int exponent : { -16445, -1000, -70, 40, 60, 63, 64, 70, 100, 1000, 16300 })
            for (std::uint64_t m : { powerOfFive, powerOfFive * 3, powerOfFive * 2 + 1, powerOfFive << 1 })
                check(std::ldexp(static_cast<long double>(m), exponent));
    for (const char *text : { "1e18", "1e19", "1e20", "1e27", "1e45", "5e18", "2.5e19", "1.25e20", "1e4932",
             "1.18973149535723176e4932", "1e-18", "1e-4940" })
        check(SafeStrToFloat(text));
}

// The value with the given biased exponent, significand and sign, as its bits.
long double FromBits(int biased, std::uint64_t significand, bool negative)
{
    unsigned char bytes[sizeof(long double)] = {};
    std::memcpy(bytes, &significand, 8);
    auto signAndExponent = static_cast<std::uint16_t>(biased | (negative ? 0x8000 : 0));
    std::memcpy(bytes + 8, &signAndExponent, 2);
    long double value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

void ExpectSameAsTheDecimal18Path(long double value)
{
    char fast[kMaxCoordinateText], reference[kMaxCoordinateText];
    std::string_view fastText(fast, FormatCoordinate(value, fast));
    std::string_view referenceText(reference, FormatCoordinateByDecimal18(value, reference));
    ASSERT_EQ(fastText, referenceText) << test::Exact(value);
}

// The shortcut that rounds |value| * 10^7 straight from its bits, against
// the path through the 18-digit decimal: at the ends of its range, on the
// halves between two units of the seventh place and around them, where it
// must hand over to the decimal.
TEST(FormatCoordinate, ShortcutAgreesWithTheEighteenDigitPathOnItsEdges)
{
    constexpr int kOne = 16383; // the biased exponent of 1
    std::vector<long double> values;
    for (int biased : { kOne - 28, kOne - 27, kOne - 26, kOne - 1, kOne, kOne + 32, kOne + 33, kOne + 34 })
        for (std::uint64_t significand : { std::uint64_t { 1 } << 63, (std::uint64_t { 1 } << 63) + 1,
                 ~std::uint64_t { 0 }, ~std::uint64_t { 0 } - 1 })
            values.push_back(FromBits(biased, significand, false));
    for (const char *text : { "0.00000005", "0.00000015", "0.00000004999999999", "139.70000005", "35.60000025",
             "8589934591.99999995", "8589934591.9999999", "8589934592", "999999999.99999995", "9999999999.99999995",
             "0.5", "1", "180", "-180", "1.00000015", "0.0000000745058059692382812" })
        values.push_back(SafeStrToFloat(text));
    for (long double base : std::vector<long double>(values)) {
        long double below = base, above = base;
        for (int step = 0; step < 300; ++step) {
            below = std::nextafter(below, 0.0L);
            above = std::nextafter(above, std::numeric_limits<long double>::infinity());
            values.push_back(below);
            values.push_back(above);
        }
    }
    for (long double v : values) {
        ExpectSameAsTheDecimal18Path(v);
        ExpectSameAsTheDecimal18Path(-v);
    }
}

// Millions of values over the shortcut's range and a little beyond: random
// significands, and significands within a few hundred units of one whose
// |value| * 10^7 lies exactly on a half, on both sides of the margin where
// the shortcut gives way.
TEST(FormatCoordinate, ShortcutAgreesWithTheEighteenDigitPathOnRandomValues)
{
    std::mt19937_64 rng(733);
    constexpr int kOne = 16383;
    for (int i = 0; i < 4000000; ++i) {
        int biased = kOne - 28 + static_cast<int>(rng() % 63);
        std::uint64_t significand = rng() | (std::uint64_t { 1 } << 63);
        if (i % 2 && biased >= kOne - 27 && biased < kOne + 33) {
            // The nearest significand to a half: (2K + 1) * 2^(k-1) / 5^7.
            int k = kOne + 63 - 7 - biased;
            auto product = static_cast<unsigned __int128>(significand) * 78125;
            unsigned __int128 units = product >> k;
            auto onHalf = static_cast<std::uint64_t>(((2 * units + 1) << (k - 1)) / 78125);
            significand = onHalf + static_cast<std::uint64_t>(static_cast<std::int64_t>(rng() % 601) - 300);
            if ((significand >> 63) == 0)
                continue;
        }
        ExpectSameAsTheDecimal18Path(FromBits(biased, significand, rng() % 2 != 0));
        if (HasFatalFailure())
            return;
    }
}

TEST(FormatCoordinate, HugeValuesTakeMicrosecondsNotMilliseconds)
{
    // A file of coordinates near the largest value must not freeze a save.
    long double v = SafeStrToFloat("1.18973149535723176e4932");
    char out[kMaxCoordinateText];
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10000; ++i) {
        // Flipping the sign gives each call a different argument from the one before.
        v = -v;
        FormatCoordinate(v, out);
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    // The limit amounts to 50 microseconds a value.
    EXPECT_LT(elapsed, std::chrono::milliseconds(500)) << "10,000 values near 1e4932";
}

} // namespace
} // namespace orvella
