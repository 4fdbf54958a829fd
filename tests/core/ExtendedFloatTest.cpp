#include "base/ExtendedFloat.h"
#include "ExactValue.h"

#include "ControlWord.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdio>
#include <string>
#include <thread>

namespace orvella {
namespace {

constexpr fpu_control_t kPrecisionBits = _FPU_EXTENDED;
constexpr fpu_control_t kRoundingBits = _FPU_RC_ZERO;
constexpr fpu_control_t kAllMasked
    = _FPU_MASK_IM | _FPU_MASK_DM | _FPU_MASK_ZM | _FPU_MASK_OM | _FPU_MASK_UM | _FPU_MASK_PM;

// 1/3 rounded once to a 64-bit significand, folded by the compiler; in double
// precision the unit would round it to 53 bits instead.
constexpr long double kOneThird = 1.0L / 3.0L;

using test::ControlWord;
using test::SetControlWord;

std::string Hex(fpu_control_t cw)
{
    char text[8];
    std::snprintf(text, sizeof text, "%#06x", static_cast<unsigned>(cw));
    return text;
}

struct CallerMode {
    const char *name;
    fpu_control_t cw;
};

const CallerMode kCallerModes[] = {
    { "the default of a program", _FPU_DEFAULT },
    { "a thread Windows starts", (_FPU_DEFAULT & ~kPrecisionBits) | _FPU_DOUBLE },
    { "single precision rounding up", (_FPU_DEFAULT & ~kPrecisionBits) | _FPU_SINGLE | _FPU_RC_UP },
    { "overflow and division by zero trapping", _FPU_DEFAULT & ~(_FPU_MASK_OM | _FPU_MASK_ZM) },
};

TEST(ExtendedMode, ComputesInExtendedPrecisionWhateverTheCallerSetAndRestoresIt)
{
    const fpu_control_t original = ControlWord();
    for (const auto &caller : kCallerModes) {
        // A flag left by earlier work would trap as soon as a row unmasks it.
        std::feclearexcept(FE_ALL_EXCEPT);
        SetControlWord(caller.cw);
        fpu_control_t inside;
        long double third;
        {
            ExtendedMode mode;
            inside = ControlWord();
            volatile long double one = 1.0L, three = 3.0L;
            third = one / three;
        }
        fpu_control_t after = ControlWord();
        SetControlWord(original);

        EXPECT_EQ(inside & kPrecisionBits, _FPU_EXTENDED) << caller.name << ": " << Hex(inside);
        EXPECT_EQ(inside & kRoundingBits, _FPU_RC_NEAREST) << caller.name << ": " << Hex(inside);
        EXPECT_EQ(inside & kAllMasked, kAllMasked) << caller.name << ": " << Hex(inside);
        EXPECT_EQ(test::Exact(third), test::Exact(kOneThird)) << caller.name;
        EXPECT_EQ(after, caller.cw) << caller.name << ": " << Hex(after);
    }
}

// Code outside a guard, such as the formatting of a result, relies on this.
// Windows starts a thread in double precision; MinGW-w64's runtime resets the
// unit to extended precision on the main thread and on every std::thread.
TEST(ExtendedMode, ProgramThreadsStartInExtendedPrecision)
{
    fpu_control_t mainThread = ControlWord();
    fpu_control_t newThread = 0;
    std::thread([&newThread] { newThread = ControlWord(); }).join();

    EXPECT_EQ(mainThread & kPrecisionBits, _FPU_EXTENDED) << Hex(mainThread);
    EXPECT_EQ(newThread & kPrecisionBits, _FPU_EXTENDED) << Hex(newThread);
}

} // namespace
} // namespace orvella
