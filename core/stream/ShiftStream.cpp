#include "stream/ShiftStream.h"

#include "base/ExtendedFloat.h"
#include "stream/ChunkedLines.h"
#include "stream/FileChunks.h"
#include "stream/LineByLine.h"
#include "stream/LineInput.h"
#include "stream/StreamIo.h"
#include "base/WorkerPool.h"

#include <cstring>
#include <memory>
#include <string>

namespace orvella {

namespace {

// The line mode with `shifter`, whose offsets may be known already.
ShiftCounts ShiftLines(TupleShifter &shifter, const StreamSource &source, const StreamSink &sink,
    bool holdUntilFirstTuple, LineRuleCoverage &coverage)
{
    StreamWriter writer(sink);
    HeldOutput held(writer, holdUntilFirstTuple);
    LineInput input(source);
    LineByLine lines(shifter, held, coverage, input);

    // `text` holds the unfinished line carried over from the pieces before,
    // then the piece just read.
    LargeArray<char> text;
    if (!source.start.empty()) {
        input.TakeInStart();
        std::memcpy(text.Extend(source.start.size()), source.start.data(), source.start.size());
        text.Commit(source.start.size());
    }

    // Line by line on this thread until the first tuple fixes the offsets;
    // from there on every part of the document can be corrected on its own.
    bool atEnd = false;
    bool ended = false;
    do {
        atEnd = ReadPieces(text, input, lines.InLongLine());
        ended = lines.Correct(text, atEnd) && atEnd;
    } while (!ended && (!shifter.HasOffsets() || lines.InLongLine() || input.Replaying()));
    lines.Flush();

    // A second core pays when more than a piece is left to correct.
    if (!ended)
        ended = ReadPieces(text, input);
    // From a file into a file, the workers read and write on their own, which
    // pays on one core too: a megabyte at a time, and no byte copied on the
    // way. They hand what they cannot hold (a long line) back to the chunks.
    const bool inRanges = !ended && !held.Holding() && FileChunks::Applies(source, sink);
    if (inRanges || (!ended && WorkerCount() >= 2)) {
        ShiftCounts counts = shifter.Counts();
        std::shared_ptr<WorkerPool> workers = WorkerPool::Shared();
        TupleShifter resumed = shifter;
        if (inRanges) {
            FileChunks ranges(source, input, text, shifter, sink, *workers, coverage);
            if (ranges.Correct(counts))
                return counts;
            if (!ranges.ResumesWithCarry())
                text.Truncate(0);
            resumed = shifter.ContinueAt(ranges.ResumesInBlock());
        }
        ChunkedLines(input, std::move(text), resumed, writer, *workers, coverage).Correct(counts);
        return counts;
    }
    // Otherwise the rest goes line by line, too.
    for (;;) {
        lines.Correct(text, ended);
        if (ended)
            break;
        ended = ReadPieces(text, input, lines.InLongLine());
    }
    lines.Flush();
    return shifter.Counts();
}

} // namespace

ShiftCounts ShiftStream(const StreamSource &source, ShiftAmount north, ShiftAmount east, const StreamSink &sink,
    bool holdUntilFirstTuple, LineRuleCoverage &coverage, std::optional<ShiftOffsets> *sharedOffsets)
{
    ExtendedMode mode;
    TupleShifter shifter(north, east);
    if (sharedOffsets && *sharedOffsets)
        shifter.UseOffsets(**sharedOffsets);
    ShiftCounts counts = ShiftLines(shifter, source, sink, holdUntilFirstTuple, coverage);
    if (sharedOffsets && !*sharedOffsets && shifter.HasOffsets())
        *sharedOffsets = shifter.Offsets();
    return counts;
}

ShiftCounts ShiftAnyLayoutStream(const StreamSource &source, ShiftAmount north, ShiftAmount east, const StreamSink &out,
    bool holdUntilFirstMove, std::size_t parserMemory, std::optional<ShiftOffsets> *sharedOffsets)
{
    StreamWriter writer(out);
    HeldOutput held(writer, holdUntilFirstMove); // the output while nothing has moved yet
    AnyLayoutShifter shifter(
        std::string(source.name), north, east, [&](std::string_view bytes) { held.Write(bytes); }, parserMemory,
        sharedOffsets);
    auto stopHolding = [&] {
        if (held.Holding() && shifter.Counts().moved > 0) {
            held.StopHolding();
            held.Flush();
        }
    };
    ReadCount count(source);
    shifter.Feed(source.start);
    count.Add(source.start.size());
    LargeArray<char> piece;
    char *buffer = piece.Extend(kStreamPiece);
    for (;;) {
        std::size_t read = ReadFrom(source, buffer, kStreamPiece);
        if (read == 0)
            break;
        count.Add(read);
        shifter.Feed({ buffer, read });
        stopHolding();
    }
    ShiftCounts counts = shifter.Finish();
    stopHolding();
    return counts;
}

} // namespace orvella
