// The any-layout rewriter on arbitrary documents, with the two shifts
// (-9999 to 9999) from the first four bytes and the way the document is cut
// into pieces from the fifth. Input and output differ only inside replaced
// number texts: wherever they part, a number text of the input stands
// against a coordinate text of the output, and after both they agree again;
// there are at most two such texts for each coordinate moved. The document
// is fed in pieces, its texts read on three workers in batches of 1 to 97
// bytes (from the fifth byte too). For a sample of the inputs, feeding it
// whole on one thread gives the very same output, counts or first error, and
// the counter finds as many coordinates to move: each of those runs the whole
// document again, which for every input made the target three times slower
// than one run.
#include "FuzzCheck.h"
#include "anylayout/AnyLayout.h"
#include "base/CommandError.h"
#include "base/StreamLimits.h"
#include "base/WorkerPool.h"

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

using namespace orvella;
using orvella::fuzz::IsCoordinateText;
using orvella::fuzz::IsNumber;
using orvella::fuzz::ShiftFrom;

namespace {

// One input in this many is also run whole and counted.
constexpr unsigned kSampled = 4;

struct Outcome {
    std::string out;
    ShiftCounts counts;
    std::optional<std::string> failure;
};

// Feeds the document whole (seed 0) or in pieces of 1 to 16 bytes drawn from `seed`.
Outcome Run(std::string_view document, ShiftAmount north, ShiftAmount east, unsigned seed)
{
    Outcome outcome;
    try {
        AnyLayoutShifter shifter("f.kml", north, east, [&](std::string_view bytes) { outcome.out.append(bytes); });
        if (seed == 0) {
            shifter.Feed(document);
        } else {
            std::uint32_t state = seed;
            for (std::size_t at = 0; at < document.size();) {
                state = state * 1103515245u + 12345u;
                std::size_t piece = 1 + (state >> 16) % 16;
                shifter.Feed(document.substr(at, piece));
                at += piece;
            }
        }
        outcome.counts = shifter.Finish();
    } catch (const CommandError &e) {
        outcome.failure = e.what();
    }
    return outcome;
}

bool IsNumberByte(char c)
{
    return (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 5)
        return 0;
    ShiftAmount north = ShiftFrom(data);
    ShiftAmount east = ShiftFrom(data + 2);
    unsigned seed = 1u + data[4];
    std::string_view in(reinterpret_cast<const char *>(data) + 5, size - 5);

    // One pool for every input, so that a run does not start threads of its own.
    static const std::shared_ptr<WorkerPool> workers = [] {
        setenv("ORVELLA_THREADS", "3", 1);
        return WorkerPool::Shared();
    }();
    Outcome pieces;
    {
        setenv("ORVELLA_THREADS", "3", 1);
        ScopedStreamLimits batches({ .textBatch = 1u + data[4] % 97u });
        pieces = Run(in, north, east, seed);
    }
    if (orvella::fuzz::IsSampled(data, size, kSampled)) {
        setenv("ORVELLA_THREADS", "1", 1);
        Outcome whole = Run(in, north, east, 0);
        ORVELLA_FUZZ_CHECK(pieces.failure == whole.failure, whole.failure.value_or("no failure"));
        if (!whole.failure) {
            ORVELLA_FUZZ_CHECK(pieces.out == whole.out, "the output of pieces");
            ORVELLA_FUZZ_CHECK(pieces.counts.moved == whole.counts.moved, "moved, in pieces");
            ORVELLA_FUZZ_CHECK(pieces.counts.unmoved == whole.counts.unmoved, "unmoved, in pieces");
            ORVELLA_FUZZ_CHECK(pieces.counts.outOfRange == whole.counts.outOfRange, "out of range, in pieces");

            std::size_t found = 0;
            AnyLayoutShifter counter("f.kml", [&found](std::uint64_t) { ++found; });
            counter.Feed(in);
            ShiftCounts counted = counter.Finish();
            ORVELLA_FUZZ_CHECK(found == whole.counts.moved && counted.moved == whole.counts.moved, "the counter");
            ORVELLA_FUZZ_CHECK(counted.unmoved == whole.counts.unmoved, "the counter's unmoved");
        }
    }
    if (pieces.failure)
        return 0;

    const std::string &out = pieces.out;
    std::size_t i = 0;
    std::size_t j = 0;
    std::size_t replaced = 0;
    while (i < in.size() || j < out.size()) {
        if (i < in.size() && j < out.size() && in[i] == out[j]) {
            ++i;
            ++j;
            continue;
        }
        // The bytes so far agree, so a number text the two part in starts
        // at the same distance back in both.
        while (i > 0 && j > 0 && IsNumberByte(in[i - 1])) {
            --i;
            --j;
        }
        std::size_t inEnd = i;
        while (inEnd < in.size() && IsNumberByte(in[inEnd]))
            ++inEnd;
        std::size_t outEnd = j;
        while (outEnd < out.size() && IsNumberByte(out[outEnd]))
            ++outEnd;
        std::string where = "at input byte " + std::to_string(i);
        ORVELLA_FUZZ_CHECK(inEnd > i && outEnd > j, "a difference outside a number " + where);
        ORVELLA_FUZZ_CHECK(IsNumber(in.substr(i, inEnd - i)), "replaced text is no number " + where);
        ORVELLA_FUZZ_CHECK(IsCoordinateText(out.substr(j, outEnd - j)), "written text " + where);
        ++replaced;
        i = inEnd;
        j = outEnd;
    }
    ORVELLA_FUZZ_CHECK(replaced <= 2 * pieces.counts.moved, "more texts replaced than coordinates moved");
    return 0;
}
