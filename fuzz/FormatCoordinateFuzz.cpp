// FormatCoordinate on every finite extended value, built from ten arbitrary
// bytes: the text has the coordinate shape, fits the buffer, carries a minus
// exactly when the value is negative and not written as zero, both overloads
// agree, the text reads back to within half a unit of its last place, and
// the 18 digits are those of exact big-integer arithmetic, and the shortcut
// that skips them writes the text the 18-digit path writes.
#include "FuzzCheck.h"
#include "numbers/CoordinateText.h"
#include "numbers/UnitCmdRsp.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

using namespace orvella;
using orvella::fuzz::IsCoordinateText;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size != 10)
        return 0;
    std::uint64_t significand;
    std::uint16_t signAndExponent;
    std::memcpy(&significand, data, 8);
    std::memcpy(&signAndExponent, data + 8, 2);
    unsigned exponent = signAndExponent & 0x7FFF;
    // The x87 keeps the leading significand bit explicitly. Patterns where it
    // disagrees with the exponent (unnormals, pseudo-denormals) are never
    // produced by arithmetic, and infinities and NaNs are never formatted.
    if (exponent == 0x7FFF || ((significand >> 63) != 0) != (exponent != 0))
        return 0;
    long double value = 0;
    std::memcpy(&value, data, 10);
    ORVELLA_FUZZ_CHECK(std::isfinite(value), "finite");

    char buffer[kMaxCoordinateText + 8];
    std::memset(buffer, '#', sizeof buffer);
    std::size_t length = FormatCoordinate(value, buffer);
    ORVELLA_FUZZ_CHECK(length <= kMaxCoordinateText, std::to_string(length));
    for (std::size_t i = kMaxCoordinateText; i < sizeof buffer; ++i)
        ORVELLA_FUZZ_CHECK(buffer[i] == '#', "wrote past the buffer");
    std::string text(buffer, length);
    ORVELLA_FUZZ_CHECK(text == FormatCoordinate(value), text);
    ORVELLA_FUZZ_CHECK(IsCoordinateText(text), text);
    char reference[kMaxCoordinateText];
    ORVELLA_FUZZ_CHECK(text == std::string(reference, FormatCoordinateByDecimal18(value, reference)), text);

    bool writtenAsZero = text == "0.0000000";
    ORVELLA_FUZZ_CHECK((text[0] == '-') == (std::signbit(value) && !writtenAsZero), text);
    // Scientific form from 10^18 up; just below, rounding to 18 digits may reach 10^18.
    long double magnitude = std::fabs(value);
    bool scientific = text.find('E') != std::string::npos;
    if (magnitude >= 1e18L)
        ORVELLA_FUZZ_CHECK(scientific, text);
    if (magnitude < 0.999e18L)
        ORVELLA_FUZZ_CHECK(!scientific, text);

    ORVELLA_FUZZ_CHECK(RoundToDecimal18(magnitude) == RoundToDecimal18Exact(magnitude), text);

    if (magnitude <= 1e4000L) {
        long double back = SafeStrToFloat(text);
        long double allowed = 0.5e-7L + magnitude * 0x1p-56L;
        ORVELLA_FUZZ_CHECK(std::fabs(back - value) <= allowed, text);
    }
    return 0;
}
