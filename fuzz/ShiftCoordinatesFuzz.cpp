// ShiftCoordinates on arbitrary documents, with the two shifts (-9999 to 9999)
// taken from the first four bytes. The corrected document has a line for
// every line; each line that is not a tuple line inside a block (two commas,
// the first two fields numbers) is copied unchanged; a rewritten tuple line is two coordinate texts that read back to
// the shifted values, then field 2 byte for byte. The only failure allowed is
// the one of a first latitude so large that the parallel has no radius, and
// then the copy stops just before that line. The command line's stream gives
// the same bytes, or the same failure with nothing written; for a sample of
// the inputs, its count of what only the any-layout rules would move, read in
// pieces, is the list's.
#include "FuzzCheck.h"
#include "base/CommandError.h"
#include "files/FileReading.h"
#include "lines/LineList.h"
#include "numbers/UnitCmdRsp.h"
#include "rules/ShiftCoordinates.h"
#include "stream/LineRuleCount.h"
#include "stream/ShiftStream.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using namespace orvella;
using orvella::fuzz::IsCoordinateText;
using orvella::fuzz::ShiftFrom;

namespace {

// One input in this many also has what the any-layout rules would move counted.
constexpr unsigned kSampled = 4;

struct Fields {
    std::string_view lon, lat, rest;
};

Fields Split(std::string_view line)
{
    std::size_t a = line.find(',');
    std::size_t b = line.find(',', a + 1);
    return { line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1) };
}

// The lines of a list, read once in order: a line read by its index costs
// a walk of up to 63 lengths, which for every line was most of this target's time.
std::vector<std::string_view> Lines(const LineList &list)
{
    std::vector<std::string_view> lines;
    lines.reserve(list.Count());
    LineList::Cursor cursor(list);
    for (std::string_view line; cursor.Next(line);)
        lines.push_back(line);
    return lines;
}

// Whether `line` holds exactly two commas, found with memchr: std::count
// reads a byte at a time, under the sanitizers a cost of its own.
bool HasTwoCommas(std::string_view line)
{
    std::size_t first = line.find(',');
    std::size_t second = first == std::string_view::npos ? first : line.find(',', first + 1);
    return second != std::string_view::npos && line.find(',', second + 1) == std::string_view::npos;
}

// A line of the document as the block rule sees it: a tuple line, with the
// longitude and latitude it reads as, or not.
struct Tuple {
    bool is = false;
    long double lon = 0;
    long double lat = 0;
};

// The block rule restated on its own: the tuple lines of the document, by
// index, with their values, so that no check has to read them again.
std::vector<Tuple> TupleLines(const std::vector<std::string_view> &src)
{
    std::vector<Tuple> tuple(src.size());
    bool inBlock = false;
    for (std::size_t i = 0; i < src.size(); ++i) {
        std::string_view line = src[i];
        if (!inBlock) {
            inBlock = line == "<coordinates>";
        } else if (line == "</coordinates>") {
            inBlock = false;
        } else if (HasTwoCommas(line)) {
            Fields fields = Split(line);
            tuple[i].is = TryReadNumber(fields.lon, tuple[i].lon) && TryReadNumber(fields.lat, tuple[i].lat);
        }
    }
    return tuple;
}

// The written text is within half a unit of the seventh decimal of the value
// (or of its 18th significant digit, where that is coarser), allowing for the
// reader's own rounding of a long text.
void CheckReadsBack(std::string_view text, long double value, const std::string &where)
{
    ORVELLA_FUZZ_CHECK(IsCoordinateText(text), where + ": " + std::string(text));
    long double magnitude = std::fabs(value);
    if (magnitude > 1e4000L)
        return; // 18 rounded digits may lie beyond the largest value the reader accepts
    long double back = SafeStrToFloat(text);
    long double allowed = 0.5e-7L + magnitude * 0x1p-56L;
    ORVELLA_FUZZ_CHECK(std::fabs(back - value) <= allowed, where + ": " + std::string(text));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 4)
        return 0;
    ShiftAmount north = ShiftFrom(data);
    ShiftAmount east = ShiftFrom(data + 2);
    LineList src;
    src.LoadFromBytes(std::string(reinterpret_cast<const char *>(data) + 4, size - 4));
    const std::vector<std::string_view> srcLines = Lines(src);
    const std::vector<Tuple> tuple = TupleLines(srcLines);

    LineList dst;
    std::optional<std::string> failure;
    std::size_t moved = 0;
    try {
        moved = ShiftCoordinates(src, north, east, dst).moved;
    } catch (const CommandError &e) {
        failure = e.what();
    }

    auto isTuple = [](const Tuple &line) { return line.is; };
    std::size_t firstTuple = std::find_if(tuple.begin(), tuple.end(), isTuple) - tuple.begin();
    std::optional<ShiftOffsets> offsets;
    if (firstTuple < src.Count()) {
        // The offsets of the first latitude at which one step east is at most
        // half a turn (none at a pole); of latitude 0 when there is none.
        // Only a latitude of about 5.28e20 degrees and more, met on the way,
        // can make the radius zero.
        std::optional<long double> failingLatitude;
        for (std::size_t i = firstTuple; i < src.Count() && !offsets && !failingLatitude; ++i) {
            if (!tuple[i].is)
                continue;
            long double latitude = tuple[i].lat;
            try {
                ShiftOffsets at = ComputeOffsets(latitude, north, east);
                if (std::fabs(at.longitude) <= 180)
                    offsets = at;
            } catch (const CommandError &) {
                failingLatitude = latitude;
            }
        }
        ORVELLA_FUZZ_CHECK(failure.has_value() == failingLatitude.has_value(), failure.value_or("no failure"));
        if (failure) {
            ORVELLA_FUZZ_CHECK(std::fabs(*failingLatitude) >= 5e20L, *failure);
            ORVELLA_FUZZ_CHECK(*failure == (east == 0 ? kInvalidOperationText : kDivideByZeroText), *failure);
            ORVELLA_FUZZ_CHECK(dst.Count() == firstTuple, "lines before the failure");
        } else if (!offsets) {
            offsets = ComputeOffsets(0.0L, north, east);
        }
    } else {
        ORVELLA_FUZZ_CHECK(!failure, "a failure without any tuple line");
    }
    if (!failure) {
        ORVELLA_FUZZ_CHECK(dst.Count() == src.Count(), "line count");
        ORVELLA_FUZZ_CHECK(moved == static_cast<std::size_t>(std::count_if(tuple.begin(), tuple.end(), isTuple)),
            "tuples counted as moved");
    }

    const std::vector<std::string_view> dstLines = Lines(dst);
    for (std::size_t i = 0; i < dst.Count(); ++i) {
        if (!tuple[i].is) {
            ORVELLA_FUZZ_CHECK(dstLines[i] == srcLines[i], "line " + std::to_string(i));
            continue;
        }
        std::string where = "line " + std::to_string(i);
        Fields in = Split(srcLines[i]);
        std::string_view out = dstLines[i];
        ORVELLA_FUZZ_CHECK(HasTwoCommas(out), where);
        Fields written = Split(out);
        ORVELLA_FUZZ_CHECK(written.rest == in.rest, where);
        CheckReadsBack(written.lon, tuple[i].lon + offsets->longitude, where);
        CheckReadsBack(written.lat, tuple[i].lat + offsets->latitude, where);
    }

    // The command line's stream writes the very bytes the list saves, or
    // fails in the same way with nothing written; it refuses a NUL, and a
    // start in UTF-16 or UTF-32, outright, and held, it writes nothing for a
    // document where nothing moved.
    std::string_view document(reinterpret_cast<const char *>(data) + 4, size - 4);
    int in = orvella::fuzz::MemoryFileOf(document);
    std::optional<std::string> streamFailure;
    ShiftCounts streamCounts;
    LineRuleCoverage coverage;
    const std::string streamed = orvella::fuzz::WrittenBytes([&](int out) {
        try {
            streamCounts = ShiftStream({ in, "fuzz", {} }, north, east, out, true, coverage);
        } catch (const CommandError &e) {
            streamFailure = e.what();
        }
    });
    // What only the any-layout rules would move, counted again from the file
    // in pieces, is what the list counts (the shortcut of the layout proof
    // left out). Both counts parse the whole document as XML, which for
    // every input cost a third of the target's time, so a sample of the
    // inputs makes them.
    if (document.find('\0') == std::string_view::npos && orvella::fuzz::IsSampled(data, size, kSampled)) {
        lseek(in, 0, SEEK_SET);
        ORVELLA_FUZZ_CHECK(CountLeftByLineRule(in, "fuzz") == CountLeftByLineRule(src.LoadedText()), "count left");
    }
    if (document.find('\0') != std::string_view::npos || StartsAsUtf16OrUtf32(document.substr(0, 4))) {
        ORVELLA_FUZZ_CHECK(streamFailure == NulByteErrorText("fuzz"), streamFailure.value_or("no failure"));
    } else if (failure) {
        ORVELLA_FUZZ_CHECK(streamFailure == failure, streamFailure.value_or("no failure"));
        ORVELLA_FUZZ_CHECK(streamed.empty(), "output held back before the failing first tuple");
    } else {
        ORVELLA_FUZZ_CHECK(!streamFailure, *streamFailure);
        ORVELLA_FUZZ_CHECK(streamed == (moved > 0 ? dst.ToBytes() : std::string()), "streamed bytes");
        ORVELLA_FUZZ_CHECK(streamCounts.moved == moved, "streamed count");
    }
    return 0;
}
