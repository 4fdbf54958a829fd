#include "stream/ChunkedLines.h"

#include "base/StreamLimits.h"
#include "lines/LineBreaks.h"
#include "lines/LineList.h"
#include "stream/CorrectLine.h"
#include "stream/LongLine.h"

#include <cstring>
#include <string_view>

namespace orvella {

namespace {

// Follows the blocks, and the proof that the line rule covers every target,
// through the whole lines of `text`, which starts a line. Only a line with a
// "<" can be a marker or hold a tag, so only those lines are looked at: this
// is all the reading thread does to a chunk besides reading it.
void FollowTags(std::string_view text, bool &inBlock, LineRuleCoverage &coverage)
{
    const char *begin = text.data();
    const char *end = begin + text.size();
    auto isBreak = [](char c) { return c == '\r' || c == '\n'; };
    for (const char *from = begin; from < end;) {
        const char *tag = static_cast<const char *>(std::memchr(from, '<', static_cast<std::size_t>(end - from)));
        if (!tag)
            return;
        const char *lineStart = tag;
        while (lineStart > from && !isBreak(lineStart[-1]))
            --lineStart;
        const char *lineEnd = tag;
        while (lineEnd < end && !isBreak(*lineEnd))
            ++lineEnd;
        std::string_view line(lineStart, static_cast<std::size_t>(lineEnd - lineStart));
        inBlock = TupleShifter::InBlockAfter(inBlock, line);
        coverage.Take(line);
        from = lineEnd;
    }
}

// A chunk's corrected text, as CorrectLine wants it.
struct ChunkOut {
    LargeArray<char> &bytes;
    char *Room(std::size_t size) { return bytes.Extend(size); }
    void Commit(std::size_t size) { bytes.Commit(size); }
};

// Writes to a StreamWriter as CopyOut and CorrectLongLine want it.
struct WriterOut {
    StreamWriter &writer;
    LargeArray<char> buffer;
    char *Room(std::size_t size)
    {
        buffer.Truncate(0);
        return buffer.Extend(size);
    }
    void Commit(std::size_t size)
    {
        buffer.Commit(size);
        writer.Write(buffer.data(), buffer.size());
    }
};

void Add(ShiftCounts &counts, const ShiftCounts &more)
{
    counts.moved += more.moved;
    counts.unmoved += more.unmoved;
    counts.outOfRange += more.outOfRange;
}

} // namespace

void LineChunk::Run(unsigned)
{
    if (failure)
        return;
    try {
        TupleShifter shifter = document->ContinueAt(inBlock);
        ChunkOut sink { out };
        CopyOut({ text.data(), passed }, sink);
        if (passedEnds)
            CopyOut("\r\n", sink);
        // Whole lines only: a break at its very end is a break, even a lone CR.
        std::string_view lines(text.data() + linesFrom, text.size() - linesFrom);
        CutLines(lines, true,
            [&](std::size_t start, std::size_t length) { CorrectLine(shifter, lines.substr(start, length), sink); });
        counts = shifter.Counts();
    } catch (...) {
        failure = std::current_exception();
    }
}

ChunkedLines::ChunkedLines(LineInput &input, LargeArray<char> carry, const TupleShifter &document, StreamWriter &writer,
    WorkerPool &workers, LineRuleCoverage &coverage)
    : input_(input)
    , carry_(std::move(carry))
    , document_(document)
    , writer_(writer)
    , workers_(workers)
    , coverage_(coverage)
    , inBlock_(document.InBlock())
    , longLine_(CurrentStreamLimits().longLine)
{
}

ChunkedLines::~ChunkedLines()
{
    for (const std::unique_ptr<LineChunk> &chunk : inFlight_)
        workers_.Withdraw(*chunk);
}

void ChunkedLines::Correct(ShiftCounts &counts)
{
    const std::size_t inFlightLimit = workers_.Threads() + 2;
    for (;;) {
        if ((!readAll_ || !carry_.empty()) && inFlight_.size() < inFlightLimit) {
            if (StartsLongLine()) {
                if (inBlock_) {
                    while (!inFlight_.empty())
                        WriteFirst(counts);
                    CorrectLongLineOfBlock(counts);
                    continue;
                }
                passing_ = true; // it goes out in the chunks that read it
            }
            std::unique_ptr<LineChunk> chunk = NextChunk();
            if (!chunk->failure)
                CutChunk(*chunk);
            workers_.Post(*chunk);
            inFlight_.push_back(std::move(chunk));
            continue;
        }
        if (inFlight_.empty())
            return;
        WriteFirst(counts);
    }
}

// Whether the unfinished line carried over has grown long, and starts no
// long line already followed.
bool ChunkedLines::StartsLongLine() const
{
    std::string_view unfinished(carry_.data(), carry_.size());
    return !passing_ && !readAll_ && unfinished.size() >= longLine_
        && FindLineRest(unfinished, false).next == unfinished.size();
}

// A long line of a block that the carry starts, read to its end, corrected
// and written on this thread; the carry keeps what follows it.
void ChunkedLines::CorrectLongLineOfBlock(ShiftCounts &counts)
{
    LongLine line(true);
    bool atEnd = false;
    for (;;) {
        LineRest rest = FindLineRest({ carry_.data(), carry_.size() }, atEnd);
        std::string_view part(carry_.data(), rest.length);
        line.Take(part);
        coverage_.TakeLongLinePart(part);
        DropFront(carry_, rest.next);
        if (rest.ended)
            break;
        atEnd = ReadPieces(carry_, input_, true);
    }
    TupleShifter shifter = document_.ContinueAt(true);
    WriterOut out { writer_, {} };
    CorrectLongLine(shifter, line, out);
    Add(counts, shifter.Counts());
    readAll_ = atEnd;
}

// A chunk that holds the carry and the pieces read after it; a reading that
// failed is kept in it, to be reported when the chunks before it are
// written, as a reading from start to end would meet it.
std::unique_ptr<LineChunk> ChunkedLines::NextChunk()
{
    std::unique_ptr<LineChunk> chunk;
    if (spare_.empty()) {
        chunk = std::make_unique<LineChunk>();
    } else {
        chunk = std::move(spare_.back());
        spare_.pop_back();
    }
    std::swap(chunk->text, carry_);
    carry_.Truncate(0);
    chunk->out.Truncate(0);
    chunk->document = &document_;
    chunk->failure = nullptr;
    try {
        if (!readAll_)
            readAll_ = ReadPieces(chunk->text, input_, passing_);
    } catch (...) {
        chunk->failure = std::current_exception();
        readAll_ = true;
    }
    return chunk;
}

// Cuts the chunk after its last whole line, following the blocks to it; the
// unfinished last line goes back to the carry and starts the next chunk.
void ChunkedLines::CutChunk(LineChunk &chunk)
{
    std::string_view text(chunk.text.data(), chunk.text.size());
    chunk.passed = 0;
    chunk.passedEnds = false;
    chunk.linesFrom = 0;
    if (passing_) {
        LineRest rest = FindLineRest(text, readAll_);
        coverage_.TakeLongLinePart(text.substr(0, rest.length));
        chunk.passed = rest.length;
        chunk.passedEnds = rest.ended;
        chunk.linesFrom = rest.next;
        passing_ = !rest.ended;
    }
    chunk.inBlock = inBlock_;
    std::size_t whole = chunk.linesFrom;
    if (!passing_)
        whole += WholeLinesEnd(text.substr(chunk.linesFrom), readAll_);
    FollowTags(text.substr(chunk.linesFrom, whole - chunk.linesFrom), inBlock_, coverage_);
    if (std::size_t rest = chunk.text.size() - whole; rest > 0) {
        std::memcpy(carry_.Extend(rest), chunk.text.data() + whole, rest);
        carry_.Commit(rest);
        chunk.text.Truncate(whole);
    }
}

// Waits for the first chunk in flight, writes it and keeps it for reuse.
void ChunkedLines::WriteFirst(ShiftCounts &counts)
{
    LineChunk &first = *inFlight_.front();
    workers_.Wait(first);
    if (first.failure)
        std::rethrow_exception(first.failure);
    writer_.Write(first.out.data(), first.out.size());
    Add(counts, first.counts);
    spare_.push_back(std::move(inFlight_.front()));
    inFlight_.pop_front();
}

} // namespace orvella
