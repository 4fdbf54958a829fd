// The tuple test on arbitrary lines. The correction finds a tuple line's two
// commas sixteen bytes at a time; here the same line is split with
// SplitByChar, and the two must agree: a tuple line is one that splits into
// exactly three fields, the first two of them numbers, and its first comma
// ends the first field. The shifter, inside a block, takes the same lines.
#include "base/CommandError.h"
#include "base/ExtendedFloat.h"
#include "FuzzCheck.h"
#include "lines/LineList.h"
#include "rules/ShiftCoordinates.h"
#include "lines/StrLstUtl.h"
#include "numbers/UnitCmdRsp.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace orvella;

namespace {

bool IsNumber(std::string_view text)
{
    long double value;
    return TryReadNumber(text, value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string_view line(reinterpret_cast<const char *>(data), size);
    LineList fields;
    SplitByChar(fields, line, ',');
    bool expected = fields.Count() == 3 && IsNumber(fields.Line(0)) && IsNumber(fields.Line(1));

    std::size_t firstComma = 0;
    bool tuple = IsTupleLine(line, firstComma);
    ORVELLA_FUZZ_CHECK(tuple == expected, std::string(line));
    if (tuple)
        ORVELLA_FUZZ_CHECK(firstComma == fields.Line(0).size(), std::string(line));

    ExtendedMode mode; // the shifter reads numbers in the mode the correction sets
    TupleShifter shifter(1, 1);
    shifter.Take("<coordinates>");
    bool taken = true; // a first tuple whose latitude leaves no parallel fails, but is a tuple
    try {
        taken = shifter.Take(line) != LineFate::Copied; // a tuple at a pole waits, but is a tuple
    } catch (const CommandError &) {
    }
    ORVELLA_FUZZ_CHECK(taken == expected, std::string(line));
    return 0;
}
