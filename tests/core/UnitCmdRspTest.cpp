/*
 * Holds the number readers to one syntax and one digit rule, bit for bit. Two tables of texts feed
 * both SafeStrToFloat, which gives zero for a text that is no number, and TryReadNumber, which
 * returns false and leaves the value alone. Beyond the tables, strtold answers for short texts and
 * LiteralModel for long ones, while other tests set TryReadNumberInExtendedMode against
 * TryReadNumberByTheRule. The last two tests change the x87 control word around the calls and put
 * it back before their checks.
 */
#include "numbers/UnitCmdRsp.h"
#include "ExactValue.h"
#include "base/ExtendedFloat.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fpu_control.h>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace orvella {
namespace {

using namespace std::string_literals;

struct ReadCase {
    std::string text;
    long double expected;
};

// Digits form one integer and the point only moves the scale: "2.5e-1" is 25 with scale -1 - 1 =
// -2, so 25 / 100 = 0.25. An exponent mark without digits counts as exponent zero.
const ReadCase kNumberTexts[] = {
    { "3.25", 3.25L },
    { "  -12.5   ", -12.5L },
    { "+7", 7.0L },
    { "5.", 5.0L },
    { ".5", 0.5L },
    { ".", 0.0L },
    { "1e3", 1000.0L },
    { "1E3", 1000.0L },
    { "1e+3", 1000.0L },
    { "2.5e-1", 0.25L },
    { "1e", 1.0L },
    { "1e-", 1.0L },
    { "007.50", 7.5L },
    { "12\0xyz"s, 12.0L }, // the text ends at its first NUL
    { "-0", -0.0L },
    { "-.", -0.0L },
    { "1e27", 1e27L },
    { "-1e-27", -1e-27L },
};

// Only spaces may surround a number, so a tab or CR spoils it. An exponent of 5000 is refused
// whatever zeros lead it, while 4999 is still read and fails by overflow.
const std::string kNoNumberTexts[] = {
    "",
    "   ",
    "\t1",
    "1\t",
    "1\r",
    " - 5",
    "-",
    "+",
    "e5",
    "12abc",
    "1.2.3",
    "0x1A",
    "$1A",
    "INF",
    "NAN",
    "inf",
    "1,5",
    "1 2",
    "--1",
    "+-1",
    "1e5000",
    "1e4999", // overflow
    "1e00000000000000000000005000",
    "\0"s + "12",
};

TEST(SafeStrToFloat, ReadsTheNumberSyntax)
{
    for (const auto &c : kNumberTexts)
        EXPECT_EQ(test::Exact(SafeStrToFloat(c.text)), test::Exact(c.expected)) << "text: " << c.text;
}

TEST(SafeStrToFloat, TextThatIsNoNumberGivesPositiveZero)
{
    for (const auto &text : kNoNumberTexts) {
        // Exact tells the zeros apart, so "-" has to give +0 here although "-." in the other table
        // gives -0.
        long double value = SafeStrToFloat(text);
        EXPECT_EQ(test::Exact(value), test::Exact(0.0L)) << "text: " << text;
    }
}

TEST(TryReadNumber, TellsAWrittenZeroFromATextThatIsNoNumber)
{
    for (const auto &c : kNumberTexts) {
        // No text in the table reads as 99, so a reader that returns true without storing its
        // result is caught.
        long double value = 99;
        EXPECT_TRUE(TryReadNumber(c.text, value)) << "text: " << c.text;
        EXPECT_EQ(test::Exact(value), test::Exact(c.expected)) << "text: " << c.text;
    }
    for (const auto &text : kNoNumberTexts) {
        long double value = 99;
        EXPECT_FALSE(TryReadNumber(text, value)) << "text: " << text;
        EXPECT_EQ(value, 99) << "left untouched: " << text;
    }
}

TEST(SafeStrToFloat, ExponentsUpToTheLimitAreNumbers)
{
    // A range and not an exact value: 500 is applied as 20 + 480, and 10^480 has no exact extended
    // form, so the last bits may be off.
    long double big = SafeStrToFloat("1e500");
    EXPECT_GT(big, 0.99999999999999999e500L);
    EXPECT_LT(big, 1.00000000000000001e500L);
    // The largest extended value is about 1.1897e4932, which lies between these two texts.
    EXPECT_GT(SafeStrToFloat("1.1e4932"), 1e4932L);
    EXPECT_EQ(test::Exact(SafeStrToFloat("1.2e4932")), test::Exact(0.0L)) << "beyond the largest extended value";
}

TEST(SafeStrToFloat, DigitsBeyondTheRangeAreNoNumberEvenWhenScaledBack)
{
    // The digits make 10^5000, which overflows while they are gathered. The exponent would bring
    // the first text back to 10^10 and the point would bring the second to 0.1, but neither scale
    // is applied in time.
    std::string digits(5001, '0');
    digits[0] = '1';
    EXPECT_EQ(SafeStrToFloat(digits + "e-4990"), 0.0L);
    EXPECT_EQ(SafeStrToFloat("0." + digits), 0.0L);
}

TEST(SafeStrToFloat, TinyValuesBecomeSubnormalOrZero)
{
    // The smallest normal extended value is about 3.36e-4932, and subnormals reach down to about
    // 3.6e-4951, so this one is still above zero.
    long double tiny = SafeStrToFloat("1e-4940");
    EXPECT_GT(tiny, 0.0L);
    EXPECT_LT(tiny, std::numeric_limits<long double>::min());
    // A scale of -5120 or less is zero outright, and the sign still applies.
    EXPECT_EQ(test::Exact(SafeStrToFloat("-0." + std::string(200, '0') + "1e-4999")), test::Exact(-0.0L));
    // With no exponent written, the 6001 places after the point alone give a scale of -6001.
    EXPECT_EQ(test::Exact(SafeStrToFloat("0." + std::string(6000, '0') + "1")), test::Exact(0.0L));
}

// With at most 19 significant digits and a scale within +-27 the digit rule
// gives the extended value nearest to the decimal, which glibc's strtold
// computes independently.
TEST(SafeStrToFloat, ShortTextsGiveTheNearestExtendedValue)
{
    // A fixed seed makes the same texts on every run, so a failure can be repeated.
    std::mt19937_64 rng(20261215);
    for (int i = 0; i < 200000; ++i) {
        // Nineteen digits stay below 2^64 and fit the 64-bit mantissa exactly, as does 10^27,
        // because 5^27 is below 2^63. One multiplication or division is then the only rounding.
        int digits = 1 + static_cast<int>(rng() % 19);
        std::string mantissa;
        for (int d = 0; d < digits; ++d)
            mantissa += static_cast<char>('0' + rng() % 10);
        int point = static_cast<int>(rng() % (digits + 1));
        int after = digits - point;
        // Adding the places after the point cancels their shift: for "12.5" a draw of 30 gives 30
        // - 27 + 1 = 4, and the net scale is 4 - 1 = 3.
        int exponent = static_cast<int>(rng() % 55) - 27 + after;
        if (exponent - after > 27 || exponent - after < -27)
            continue;
        std::string text = mantissa.substr(0, point) + "." + mantissa.substr(point) + "e" + std::to_string(exponent);
        long double expected = std::strtold(text.c_str(), nullptr);
        ASSERT_EQ(test::Exact(SafeStrToFloat(text)), test::Exact(expected)) << "text: " << text;
    }
}

// The digit rule written out literally, one extended operation per step, with
// every power of ten taken from strtold: an independent model of the reader
// for texts of any length; no value for a text that is not a number.
std::optional<long double> LiteralModel(const std::string &text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long double a = 0;
    long long after = 0;
    bool any = false;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        // Two statements, so that the product and the sum each round on their own; from 20 digits
        // on either may be inexact.
        a = a * 10;
        a = a + (text[i++] - '0');
        any = true;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        // A point alone is enough for a number, which is why "." reads as zero and "+" is refused.
        any = true;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            a = a * 10;
            a = a + (text[i++] - '0');
            ++after;
        }
    }
    long long e = 0;
    bool negativeExponent = false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            negativeExponent = text[i++] == '-';
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            // Tested before the digit is added, so e stays at 4999 or less: "4999" meets its last
            // digit at 499 and passes, "5000" meets it at 500 and stops. Leading zeros keep e at 0
            // and cost nothing.
            if (e >= 500)
                return std::nullopt;
            e = e * 10 + (text[i++] - '0');
        }
    }
    while (i < text.size() && text[i] == ' ')
        ++i;
    // An infinite mantissa is refused before the scale is looked at, or a scale of -5120 or less
    // would turn it into zero. A NUL counts as a leftover byte here, unlike in the reader, so
    // texts given to this model must hold none.
    if (!any || i != text.size() || std::isinf(a))
        return std::nullopt;
    long long n = (negativeExponent ? -e : e) - after;
    // Below this bound the largest partial power would be 10^5120, which is infinite; above it
    // that power is at most 10^4608.
    if (n <= -5120) {
        a = 0;
    } else if (n != 0) {
        long long m = std::llabs(n);
        // The three parts add up to m: 5000 gives 8, 32 * 12 = 384 and 512 * 9 = 4608. Their order
        // is part of the rule, because each step rounds.
        long long powers[] = { m % 32, 32 * ((m / 32) % 16), 512 * (m / 512) };
        for (long long p : powers) {
            long double factor = std::strtold(("1e" + std::to_string(p)).c_str(), nullptr);
            // Divides by the positive power, since a negative power of ten is itself inexact and
            // would add a rounding.
            a = n > 0 ? a * factor : a / factor;
        }
        if (std::isinf(a))
            return std::nullopt;
    }
    // The sign comes last, so a zero keeps it and "-0" gives -0.
    return negative ? -a : a;
}

TEST(SafeStrToFloat, AgreesWithTheLiteralDigitRule)
{
    std::mt19937_64 rng(4932);
    const char *signs[] = { "", "-", "+" };
    for (int i = 0; i < 100000; ++i) {
        std::string text = signs[rng() % 3];
        int intDigits = static_cast<int>(rng() % 30);
        int fracDigits = static_cast<int>(rng() % 30);
        for (int d = 0; d < intDigits; ++d)
            text += static_cast<char>('0' + rng() % 10);
        if (fracDigits || rng() % 2) {
            text += '.';
            for (int d = 0; d < fracDigits; ++d)
                text += static_cast<char>('0' + rng() % 10);
        }
        if (rng() % 2) {
            text += rng() % 2 ? 'e' : 'E';
            text += signs[rng() % 3];
            // Half of the exponents are small and the rest run up to 5099, past the limit of 4999.
            text += std::to_string(rng() % 2 ? rng() % 60 : rng() % 5100);
        }
        std::optional<long double> model = LiteralModel(text);
        ASSERT_EQ(test::Exact(SafeStrToFloat(text)), test::Exact(model.value_or(0.0L))) << "text: " << text;
        long double value;
        ASSERT_EQ(TryReadNumber(text, value), model.has_value()) << "text: " << text;
    }
}

// The reader's shortcut for the common shape against the rule it stands in
// for: the same answer, bit for bit, and the same verdict. Each text lies in
// a buffer of exactly its size, so that a read past its end shows under the
// address sanitizer.
void ExpectSameAsTheRule(const std::string &text)
{
    std::unique_ptr<char[]> exact(new char[text.size()]);
    std::memcpy(exact.get(), text.data(), text.size());
    std::string_view view(exact.get(), text.size());
    ExtendedMode mode;
    // Both start at 99, so for a refused text the values agree only if both readers leave them
    // alone or store the same one.
    long double fast = 99, rule = 99;
    bool fastIsNumber = TryReadNumberInExtendedMode(view, fast);
    bool ruleIsNumber = TryReadNumberByTheRule(view, rule);
    // A failed ASSERT leaves this helper only, so the caller's loop goes on to the next text.
    ASSERT_EQ(fastIsNumber, ruleIsNumber) << "text: " << text;
    ASSERT_EQ(test::Exact(fast), test::Exact(rule)) << "text: " << text;
}

TEST(TryReadNumber, ShortcutAgreesWithTheRuleOnTheEdgesOfItsShape)
{
    // The long runs lie on both sides of 2^63 and 2^64. Literals break after \0 because "\01"
    // would be a single octal escape; the pieces still join into one string.
    std::vector<std::string> texts = { "0", "-0", "+0", ".", "-.", "+.", "5.", ".5", "-", "+", "", "0.", "-0.0",
        "9223372036854775807", "9223372036854775808", "18446744073709551615", "18446744073709551616",
        "1844674407370955161.5", "1844674407.3709551616", ".9223372036854775808", "-.18446744073709551615",
        "922337203685477580.8", "139.31245472500275", "35.42316359980935", "-122.0841", "00000000.1",
        "0000000.000000000001", "-0000000000000000001", "139.3124547250027\0"s,
        "139.3\0"s
        "1",
        "1\0"s
        ".5",
        " 139.31245472500275", "139.31245472500275 ", "-139.31245472500275 ", " -1.5", "139.31245472500275e0", "1.5e3",
        "1.5E-3", "139..5", "139.5.", "1-2", "1+2", "--1", "+-1", "-+1", "139.312454725002751", "139.3124547250027512",
        "12345678.5", "1234567.5", "1234567.", "12345678.", "\xB0\xB1.5", "1\xB5.5", "12345678\xB9",
        "139.31245472500275\xB0", "1:.5", "1/.5", "139.3124547250027:", "139.3124547250027/" };
    // Every digit count from 1 to 25 with the point at every place and at
    // none, the digits all nines (the largest mantissas) or counting up.
    for (int digits = 1; digits <= 25; ++digits)
        for (char style : { '9', 'c' }) {
            std::string run;
            for (int d = 0; d < digits; ++d)
                run += style == '9' ? '9' : static_cast<char>('1' + d % 9);
            for (int point = 0; point <= digits; ++point)
                for (const char *sign : { "", "-", "+" }) {
                    texts.push_back(sign + run.substr(0, point) + "." + run.substr(point));
                    // A space between digits spoils the number and a NUL ends it, so neither may
                    // pass for the point.
                    texts.push_back(sign + run.substr(0, point) + " " + run.substr(point));
                    texts.push_back(sign + run.substr(0, point) + "\0"s + run.substr(point));
                }
            texts.push_back(run);
            texts.push_back("-" + run);
        }
    for (const auto &text : texts)
        ExpectSameAsTheRule(text);
}

// Millions of texts near the common shape: coordinates with a byte changed,
// dropped or added, and texts of digits, points, signs and a few other bytes.
TEST(TryReadNumber, ShortcutAgreesWithTheRuleOnRandomTexts)
{
    std::mt19937_64 rng(1392);
    // Repeats weight the draw: 40 of the 56 bytes are digits and 6 are points. Slash and colon are
    // the ASCII neighbours of 0 and 9, and \xB0 is '0' with its high bit set, so a loose digit
    // test would accept them.
    const std::string alphabet = "0123456789012345678901234567890123456789......--+ eE\0\xB0:/"s;
    ExtendedMode mode;
    std::string text;
    for (int i = 0; i < 3000000; ++i) {
        text.clear();
        if (rng() % 2) {
            int whole = static_cast<int>(rng() % 8);
            int after = static_cast<int>(rng() % 20);
            if (rng() % 2)
                text += '-';
            for (int d = 0; d < whole; ++d)
                text += static_cast<char>('0' + rng() % 10);
            text += '.';
            for (int d = 0; d < after; ++d)
                text += static_cast<char>('0' + rng() % 10);
            if (!text.empty() && rng() % 4 == 0)
                text[rng() % text.size()] = alphabet[rng() % alphabet.size()];
        } else {
            int length = static_cast<int>(rng() % 24);
            for (int d = 0; d < length; ++d)
                text += alphabet[rng() % alphabet.size()];
        }
        long double fast = 99, rule = 99;
        bool fastIsNumber = TryReadNumberInExtendedMode(text, fast);
        bool ruleIsNumber = TryReadNumberByTheRule(text, rule);
        if (fastIsNumber != ruleIsNumber || !(test::Exact(fast) == test::Exact(rule)))
            FAIL() << "text: " << text << "\nshortcut: " << fastIsNumber << " " << test::Exact(fast)
                   << "\nrule: " << ruleIsNumber << " " << test::Exact(rule);
    }
}

TEST(SafeStrToFloat, IgnoresAndRestoresTheCallersFloatingPointMode)
{
    // Both texts need rounding, one in the division by ten and one while its 21 digits are
    // gathered, so a leaked mode would change their bits.
    long double nearest = SafeStrToFloat("0.1");
    long double wide = SafeStrToFloat("123456789012345678901");

    fpu_control_t saved;
    _FPU_GETCW(saved);
    fpu_control_t doublePrecision = (saved & ~_FPU_EXTENDED) | _FPU_DOUBLE;
    _FPU_SETCW(doublePrecision);
    std::fesetround(FE_UPWARD);

    long double underMode = SafeStrToFloat("0.1");
    long double wideUnderMode = SafeStrToFloat("123456789012345678901");
    int roundingAfter = std::fegetround();
    fpu_control_t cwAfter;
    _FPU_GETCW(cwAfter);

    // Both calls are needed: fesetround also changed the SSE rounding, which the x87 control word
    // does not cover.
    std::fesetround(FE_TONEAREST);
    _FPU_SETCW(saved);

    EXPECT_EQ(test::Exact(underMode), test::Exact(nearest));
    EXPECT_EQ(test::Exact(wideUnderMode), test::Exact(wide));
    EXPECT_EQ(roundingAfter, FE_UPWARD);
    EXPECT_EQ(cwAfter & _FPU_EXTENDED, _FPU_DOUBLE);
}

// Found by fuzzing: the overflow of "1e4999" stayed flagged after the reader
// restored a control word that unmasks overflow, and the caller's next
// floating-point operation died with SIGFPE.
TEST(SafeStrToFloat, Regression_LeavesNoTrapPendingForACallerThatUnmasksTraps)
{
    // A flag left from earlier would trap at the first x87 operation once its mask bit is cleared
    // below.
    std::feclearexcept(FE_ALL_EXCEPT);
    fpu_control_t saved;
    _FPU_GETCW(saved);
    fpu_control_t trapping = saved & ~(_FPU_MASK_IM | _FPU_MASK_ZM | _FPU_MASK_OM);
    _FPU_SETCW(trapping);

    // Volatile keeps the arithmetic at run time, so that it really runs while traps are unmasked.
    volatile long double overflowed = SafeStrToFloat("1e4999");
    volatile long double tooManyDigits = SafeStrToFloat("1" + std::string(5000, '0'));
    volatile long double next = overflowed * 2.0L + tooManyDigits;
    int pending = std::fetestexcept(FE_OVERFLOW | FE_INVALID | FE_DIVBYZERO);

    _FPU_SETCW(saved);
    EXPECT_EQ(next, 0.0L);
    EXPECT_EQ(pending, 0);
}

} // namespace
} // namespace orvella
