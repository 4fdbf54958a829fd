// SafeStrToFloat on arbitrary bytes: the result is always finite, blanks
// around a number and anything after a NUL never change it, a leading minus
// negates it, digits alone never read as negative, and a caller running with
// another precision, another rounding and the overflow, zero-divide and
// invalid traps unmasked gets the same value and no trap afterwards. The
// reader's shortcut for the common shape of a coordinate gives the value and
// the verdict of the rule step by step, bit for bit.
#include "FuzzCheck.h"
#include "base/ExtendedFloat.h"
#include "numbers/UnitCmdRsp.h"

#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fpu_control.h>
#include <string>
#include <string_view>

using orvella::SafeStrToFloat;

namespace {

bool SameBits(long double a, long double b)
{
    // Only the 10 bytes of the x87 format carry the value; the rest is padding.
    return std::memcmp(&a, &b, 10) == 0;
}

std::string Hex(std::string_view text)
{
    std::string out;
    char buf[4];
    for (unsigned char c : text.substr(0, 64)) {
        std::snprintf(buf, sizeof buf, "%02X", c);
        out += buf;
    }
    return out;
}

// A caller that is not in the default mode: double precision, rounding
// upward, and the traps that a Delphi-style runtime keeps unmasked.
long double ReadUnderHostileMode(std::string_view text, fpu_control_t &cwAfter)
{
    // Such a caller has no exception pending, or it would have trapped already.
    std::feclearexcept(FE_ALL_EXCEPT);
    fpu_control_t saved;
    _FPU_GETCW(saved);
    fpu_control_t hostile = (saved & ~(_FPU_EXTENDED | _FPU_RC_ZERO | _FPU_MASK_IM | _FPU_MASK_ZM | _FPU_MASK_OM))
        | _FPU_DOUBLE | _FPU_RC_UP;
    _FPU_SETCW(hostile);
    volatile long double value = SafeStrToFloat(text);
    // An exception left pending by the reader would trap on this operation.
    volatile long double probe = value;
    probe = probe * 1.0L;
    _FPU_GETCW(cwAfter);
    std::feclearexcept(FE_ALL_EXCEPT);
    _FPU_SETCW(saved);
    (void)probe;
    cwAfter = static_cast<fpu_control_t>(cwAfter ^ hostile);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    long double value = SafeStrToFloat(text);
    ORVELLA_FUZZ_CHECK(std::isfinite(value), Hex(text));

    std::string_view beforeNul = text.substr(0, text.find('\0'));
    ORVELLA_FUZZ_CHECK(SameBits(SafeStrToFloat(beforeNul), value), Hex(text));

    std::string padded = "  " + std::string(beforeNul) + " ";
    ORVELLA_FUZZ_CHECK(SameBits(SafeStrToFloat(padded), value), Hex(text));

    if (!beforeNul.empty() && (std::isdigit(static_cast<unsigned char>(beforeNul[0])) || beforeNul[0] == '.')) {
        long double negated = SafeStrToFloat("-" + std::string(beforeNul));
        ORVELLA_FUZZ_CHECK(negated == -value, Hex(text));
    }

    bool onlyDigits = !beforeNul.empty() && beforeNul.find_first_not_of("0123456789") == std::string_view::npos;
    if (onlyDigits)
        ORVELLA_FUZZ_CHECK(!std::signbit(value) && value >= 0, Hex(text));

    {
        orvella::ExtendedMode mode;
        long double byReader = 99, byRule = 99;
        bool readerIsNumber = orvella::TryReadNumberInExtendedMode(text, byReader);
        bool ruleIsNumber = orvella::TryReadNumberByTheRule(text, byRule);
        ORVELLA_FUZZ_CHECK(readerIsNumber == ruleIsNumber && SameBits(byReader, byRule), Hex(text));
    }

    fpu_control_t changed;
    long double underHostile = ReadUnderHostileMode(text, changed);
    ORVELLA_FUZZ_CHECK(SameBits(underHostile, value), Hex(text));
    ORVELLA_FUZZ_CHECK(changed == 0, Hex(text));
    return 0;
}
