#include "stream/ShiftStream.h"

#include "base/CommandError.h"
#include "numbers/ExtendedFloat.h"
#include "files/FileReading.h"
#include "files/HeldBytes.h"
#include "lines/LineBreaks.h"
#include "lines/LineList.h"
#include "stream/LongLine.h"
#include "files/SafeSave.h"
#include "base/StreamLimits.h"
#include "numbers/WorkerPool.h"
#include "platform/Files.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace orvella {

namespace {

// Read and corrected this much at a time: large enough that system calls and
// hand-overs between threads cost nothing next to the correction, small
// enough that the pieces in flight stay in the cache.
constexpr std::size_t kPiece = std::size_t { 1 } << 16;

// Every this many bytes written, the disk is asked to start on them: a save
// that flushes its file at the end then finds most of it written already,
// instead of waiting for all of it after the correction is done.
constexpr std::uint64_t kWriteBehind = std::uint64_t { 2 } << 20;

// Writes the corrected text in order and, into a descriptor, starts the disk
// on it as it goes. A descriptor that is no file (a pipe, a terminal) simply
// takes no advice.
class Writer {
public:
    explicit Writer(const StreamSink &sink)
        : sink_(sink)
        , fd_(sink.fd)
    {
    }
    void Write(const char *data, std::size_t size)
    {
        if (sink_.write) {
            if (size > 0)
                sink_.write({ data, size });
            return;
        }
        WriteAll(fd_, data, size);
        written_ += size;
        if (written_ - started_ >= kWriteBehind) {
            StartWritingBehind(fd_, started_, written_ - started_);
            started_ = written_;
        }
    }

private:
    const StreamSink &sink_;
    int fd_;
    std::uint64_t written_ = 0;
    std::uint64_t started_ = 0;
};

// One piece of what `source` delivers; 0 at its end.
std::size_t ReadFrom(const StreamSource &source, char *buffer, std::size_t size)
{
    return source.read ? source.read(buffer, size) : ReadPiece(source.fd, buffer, size, source.name);
}

// The bytes read from a source, reported to its progress callback.
class ReadCount {
public:
    explicit ReadCount(const StreamSource &source)
        : source_(source)
    {
    }
    void Add(std::size_t size)
    {
        read_ += size;
        ReportProgress(source_.progress, read_, source_.size);
    }

private:
    const StreamSource &source_;
    std::uint64_t read_ = 0;
};

// Every byte read from `source` passes here once: a NUL ends the text, and
// the rest of the document with it, so it is refused as soon as it is read;
// a copy goes to the source's spool file, if it has one.
void TakeIn(const StreamSource &source, const char *bytes, std::size_t size, ReadCount &count)
{
    if (std::memchr(bytes, '\0', size))
        throw CommandError(FailureKind::NulByte, source.name);
    if (source.spool >= 0)
        WriteAll(source.spool, bytes, size);
    count.Add(size);
}

// What the line mode reads: the source's bytes, each taken in once, and,
// once a wait for the offsets is over, the bytes that waited, read again
// before the rest of the source.
class Input {
public:
    explicit Input(const StreamSource &source)
        : source_(source)
        , count_(source)
    {
    }
    /// Takes in the bytes `source.start` holds, already read.
    void TakeInStart() { Take(source_.start.data(), source_.start.size()); }
    /// Up to `size` bytes; 0 at the document's end.
    std::size_t Read(char *buffer, std::size_t size)
    {
        if (replay_ && replayAt_ < replay_->End()) {
            auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, replay_->End() - replayAt_));
            std::string_view bytes = replay_->View(replayAt_, replayAt_ + n, scratch_);
            std::memcpy(buffer, bytes.data(), n);
            replayAt_ += n;
            return n;
        }
        if (ended_)
            return 0;
        std::size_t read = ReadFrom(source_, buffer, size);
        Take(buffer, read);
        ended_ = read == 0;
        return read;
    }
    /// True while bytes read again are still to come.
    bool Replaying() const { return replay_ && replayAt_ < replay_->End(); }
    /// Reads `held` again, from its start, before the rest of the source.
    void Replay(HeldBytes &held)
    {
        replay_ = &held;
        replayAt_ = held.Start();
    }

private:
    // The document's first bytes also tell whether it is in UTF-16 or UTF-32,
    // which is refused as the any-layout mode refuses it.
    void Take(const char *bytes, std::size_t size)
    {
        if (first_.size() < 4) {
            first_.append(bytes, std::min(size, 4 - first_.size()));
            if (StartsAsUtf16OrUtf32(first_))
                throw CommandError(FailureKind::NulByte, source_.name);
        }
        TakeIn(source_, bytes, size, count_);
    }

    const StreamSource &source_;
    ReadCount count_;
    std::string first_;
    bool ended_ = false;
    HeldBytes *replay_ = nullptr;
    std::uint64_t replayAt_ = 0;
    std::string scratch_;
};

// Appends a piece of the input to `text`, and more pieces while they bring no
// line break, so that a long line is read through without being looked at
// again and again; returns true when the input has ended. It also returns
// once when `text` grows past the long-line limit, so that a long line can go
// on as it comes, and after one piece when `streaming` one.
bool ReadPieces(LargeArray<char> &text, Input &input, bool streaming = false)
{
    const std::size_t longLine = CurrentStreamLimits().longLine;
    for (;;) {
        std::size_t before = text.size();
        char *piece = text.Extend(kPiece);
        std::size_t read = input.Read(piece, kPiece);
        if (read == 0)
            return true;
        text.Commit(read);
        if (std::memchr(piece, '\n', read) || std::memchr(piece, '\r', read))
            return false;
        if (streaming || (before < longLine && text.size() >= longLine))
            return false;
    }
}

// Drops the first `size` bytes of `text`.
void DropFront(LargeArray<char> &text, std::size_t size)
{
    std::memmove(text.data(), text.data() + size, text.size() - size);
    text.Truncate(text.size() - size);
}

// Where the whole lines of `text` end: just past its last line break. At the
// document's end everything is whole; before it, a final CR may yet be the
// first half of a CR LF and waits for the next piece, like an unfinished line.
std::size_t WholeLinesEnd(std::string_view text, bool atEnd)
{
    if (atEnd)
        return text.size();
    std::size_t size = text.size();
    if (size > 0 && text[size - 1] == '\r')
        --size;
    auto after = [&](char c) {
        std::size_t last = size > 0 ? text.rfind(c, size - 1) : std::string_view::npos;
        return last == std::string_view::npos ? 0 : last + 1;
    };
    return std::max(after('\n'), after('\r'));
}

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

// Copies `bytes` into `out` (anything with Room and Commit) in pieces.
template <typename Out> void CopyOut(std::string_view bytes, Out &out)
{
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        std::size_t size = std::min(kPiece, bytes.size() - at);
        std::memcpy(out.Room(size), bytes.data() + at, size);
        out.Commit(size);
    }
}

// Corrects one line into `out` (anything with Room and Commit): the tuple
// line rewritten, any other line as it is, each followed by CR LF; a line
// waiting for the offsets is not written.
template <typename Out> LineFate CorrectLine(TupleShifter &shifter, std::string_view line, Out &out)
{
    LineFate fate = shifter.Take(line);
    if (fate == LineFate::Rewritten) {
        char *p = out.Room(shifter.MaxTupleLength() + 2);
        std::size_t length = shifter.WriteTuple(p);
        std::memcpy(p + length, "\r\n", 2);
        out.Commit(length + 2);
    } else if (fate == LineFate::Copied) {
        char *p = out.Room(line.size() + 2);
        std::memcpy(p, line.data(), line.size());
        std::memcpy(p + line.size(), "\r\n", 2);
        out.Commit(line.size() + 2);
    }
    return fate;
}

// Corrects a long line of a block, held whole in `line`, into `out`: the
// line rule takes its stand-in, and the bytes of the line itself follow (its
// altitude text after a rewritten tuple, all of it otherwise), then CR LF. A
// line waiting for the offsets is not written.
template <typename Out> LineFate CorrectLongLine(TupleShifter &shifter, LongLine &line, Out &out)
{
    LineFate fate = shifter.Take(line.StandIn());
    if (fate == LineFate::Waiting)
        return fate;
    std::uint64_t from = 0;
    if (fate == LineFate::Rewritten) {
        char *p = out.Room(shifter.MaxTupleLength());
        out.Commit(shifter.WriteTuple(p));
        from = line.AltitudeStart();
    }
    line.Bytes().Each(from, line.Size(), [&](std::string_view bytes) { CopyOut(bytes, out); });
    CopyOut("\r\n", out);
    return fate;
}

// Writes everything `held` holds, in order, and holds nothing more.
void WriteHeld(HeldBytes &held, Writer &writer)
{
    held.Each(held.Start(), held.End(), [&](std::string_view bytes) { writer.Write(bytes.data(), bytes.size()); });
    held.Reset(held.End());
}

// The corrected text of the part of the document before the offsets are
// fixed, on its way out: written whenever a piece is full, or held while
// holding is asked for.
class Output {
public:
    Output(Writer &writer, bool hold)
        : writer_(writer)
        , hold_(hold)
    {
    }
    char *Room(std::size_t size)
    {
        if (size > kPiece - buffer_.size()) {
            if (hold_) {
                held_.Append({ buffer_.data(), buffer_.size() });
                buffer_.Truncate(0);
            } else {
                Flush();
            }
        }
        return buffer_.Extend(size);
    }
    void Commit(std::size_t size) { buffer_.Commit(size); }
    void StopHolding() { hold_ = false; }
    /// Writes what is waiting, unless it is still held.
    void Flush()
    {
        if (hold_)
            return;
        WriteHeld(held_, writer_);
        writer_.Write(buffer_.data(), buffer_.size());
        buffer_.Truncate(0);
    }

private:
    Writer &writer_;
    bool hold_;
    HeldBytes held_; // output held back until it may go out
    LargeArray<char> buffer_;
};

// The correction line by line on the reading thread: until the offsets are
// fixed, and for the whole document where there is one core. A line longer
// than the long-line limit is never held in memory: outside a block it goes
// out as it comes; inside one it waits in a LongLine, whose end decides it.
//
// A tuple line whose latitude fixes no offsets (one at a pole) waits, with
// everything after it, while a scout takes the lines that follow until a
// latitude fixes them or the document ends. The bytes that wait go to
// HeldBytes as they are read, and are read again, and corrected, once the
// offsets are fixed.
class LineByLine {
public:
    LineByLine(TupleShifter &shifter, Output &out, LineRuleCoverage &coverage, Input &input)
        : shifter_(shifter)
        , out_(out)
        , coverage_(coverage)
        , input_(input)
    {
    }

    /// Corrects and drops what `text` holds as far as it can; what stays is
    /// the start of an unfinished line. Returns false when the waiting bytes
    /// are to be read again, so that the document has not ended after all.
    bool Correct(LargeArray<char> &text, bool atEnd)
    {
        const std::size_t longLine = CurrentStreamLimits().longLine;
        for (;;) {
            std::string_view all(text.data(), text.size());
            if (passing_ || longLine_) {
                LineRest rest = FindLineRest(all, atEnd);
                TakeLongLinePart(all.substr(0, rest.length), rest.ended);
                if (rest.ended && longLine_)
                    EndLongLine(all.substr(rest.length, rest.next - rest.length), rest.next);
                passing_ = passing_ && !rest.ended;
                Drop(text, rest.next);
                if (!rest.ended)
                    return true;
                continue;
            }
            Drop(text, CutLines(all, atEnd, [&](std::size_t start, std::size_t length) {
                TakeLine(all.substr(start, length), start);
            }));
            if (scout_ && (scout_->HasOffsets() || atEnd)) {
                EndScout(text);
                return false;
            }
            if (atEnd || text.size() < longLine)
                return true;
            if (scout_ ? scout_->InBlock() : shifter_.InBlock())
                longLine_.emplace(!scout_);
            else
                passing_ = true;
        }
    }
    /// True while the text continues a long line.
    bool InLongLine() const { return passing_ || longLine_; }

private:
    void TakeLine(std::string_view line, std::size_t start)
    {
        if (scout_) {
            if (!scout_->HasOffsets())
                scout_->Take(line);
            return;
        }
        LineFate fate = CorrectLine(shifter_, line, out_);
        if (fate == LineFate::Waiting) {
            StartScout(start);
            return;
        }
        coverage_.Take(line);
        if (fate == LineFate::Rewritten)
            out_.StopHolding(); // the offsets are fixed: the likely failures are behind
    }

    void TakeLongLinePart(std::string_view part, bool ended)
    {
        if (longLine_)
            longLine_->Take(part);
        if (scout_)
            return;
        coverage_.TakeLongLinePart(part);
        if (passing_) {
            CopyOut(part, out_);
            if (ended)
                CopyOut("\r\n", out_);
        }
    }

    // `lineBreak` ends the long line; `next` is where the text after it starts.
    void EndLongLine(std::string_view lineBreak, std::size_t next)
    {
        LongLine &line = *longLine_;
        if (scout_) {
            if (!scout_->HasOffsets())
                scout_->Take(line.StandIn());
        } else {
            LineFate fate = CorrectLongLine(shifter_, line, out_);
            if (fate == LineFate::Rewritten)
                out_.StopHolding();
            if (fate == LineFate::Waiting) {
                // The line waits too: its bytes first, then what follows it.
                StartScout(next);
                line.Bytes().Each(0, line.Size(), [&](std::string_view bytes) { waiting_.Append(bytes); });
                waiting_.Append(lineBreak);
            }
        }
        longLine_.reset();
    }

    // The scout starts after the waiting line, which changed nothing in the
    // shifter; the bytes from `from` in the text being cut on wait.
    void StartScout(std::size_t from)
    {
        scout_.emplace(shifter_);
        waiting_.Reset(0);
        waitingFrom_ = from;
    }

    // The offsets are fixed: the waiting bytes, and the rest of `text`, are
    // read again.
    void EndScout(LargeArray<char> &text)
    {
        shifter_.TakeOffsetsFrom(*scout_);
        scout_.reset();
        waiting_.Append({ text.data() + waitingFrom_, text.size() - waitingFrom_ });
        text.Truncate(0);
        waitingFrom_ = 0;
        input_.Replay(waiting_);
    }

    // Drops the first `size` bytes of `text`, which wait while a scout reads on.
    void Drop(LargeArray<char> &text, std::size_t size)
    {
        if (scout_ && waitingFrom_ < size)
            waiting_.Append({ text.data() + waitingFrom_, size - waitingFrom_ });
        waitingFrom_ = 0;
        DropFront(text, size);
    }

    TupleShifter &shifter_;
    Output &out_;
    LineRuleCoverage &coverage_;
    Input &input_;
    bool passing_ = false; // the text continues a long line outside a block
    std::optional<LongLine> longLine_; // the text continues a long line inside one
    std::optional<TupleShifter> scout_;
    HeldBytes waiting_; // the document's bytes from the waiting line on, while the scout reads
    std::size_t waitingFrom_ = 0; // where, in the text being cut, the waiting bytes start
};

// A run of whole lines of the document, corrected on its own once the
// offsets are fixed; the block state at its start is found beforehand by
// following the markers alone.
struct Chunk final : PoolTask {
    struct Sink {
        LargeArray<char> &bytes;
        char *Room(std::size_t size) { return bytes.Extend(size); }
        void Commit(std::size_t size) { bytes.Commit(size); }
    };

    LargeArray<char> text; // whole lines; at the document's end the last may have no break
    // The text may start with the part of a long line outside a block, which
    // goes out as it is; the lines follow from `linesFrom`.
    std::size_t passed = 0;
    bool passedEnds = false;
    std::size_t linesFrom = 0;
    bool inBlock = false;
    LargeArray<char> out;
    ShiftCounts counts;
    const TupleShifter *document = nullptr; // the offsets, fixed
    std::exception_ptr failure; // set before it is posted: a reading that failed

    void Run(unsigned) override
    {
        if (failure)
            return;
        try {
            TupleShifter shifter = document->ContinueAt(inBlock);
            Sink sink { out };
            CopyOut({ text.data(), passed }, sink);
            if (passedEnds)
                CopyOut("\r\n", sink);
            // Whole lines only: a break at its very end is a break, even a lone CR.
            std::string_view lines(text.data() + linesFrom, text.size() - linesFrom);
            CutLines(lines, true, [&](std::size_t start, std::size_t length) {
                CorrectLine(shifter, lines.substr(start, length), sink);
            });
            counts = shifter.Counts();
        } catch (...) {
            failure = std::current_exception();
        }
    }
};

// Writes to a Writer through Room and Commit, as CopyOut and CorrectLongLine want it.
struct WriterOut {
    Writer &writer;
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

// A long line of a block that `carry` starts, read to its end, corrected and
// written on this thread; `carry` keeps what follows it. Returns true when
// the input has ended.
bool CorrectLongLineOfBlock(Input &input, LargeArray<char> &carry, const TupleShifter &document, Writer &writer,
    ShiftCounts &counts, LineRuleCoverage &coverage)
{
    LongLine line(true);
    bool atEnd = false;
    for (;;) {
        LineRest rest = FindLineRest({ carry.data(), carry.size() }, atEnd);
        std::string_view part(carry.data(), rest.length);
        line.Take(part);
        coverage.TakeLongLinePart(part);
        DropFront(carry, rest.next);
        if (rest.ended)
            break;
        atEnd = ReadPieces(carry, input, true);
    }
    TupleShifter shifter = document.ContinueAt(true);
    WriterOut out { writer, {} };
    CorrectLongLine(shifter, line, out);
    counts.moved += shifter.Counts().moved;
    counts.unmoved += shifter.Counts().unmoved;
    counts.outOfRange += shifter.Counts().outOfRange;
    return atEnd;
}

// The rest of the document once the offsets are fixed: the main thread reads
// chunks, follows the blocks through them and writes the corrected chunks in
// order, while the workers correct them. Failures surface in document order.
// A long line of a block is corrected here, after the chunks before it are
// written.
void CorrectInChunks(Input &input, LargeArray<char> carry, const TupleShifter &document, Writer &writer,
    WorkerPool &workers, ShiftCounts &counts, LineRuleCoverage &coverage)
{
    const std::size_t longLine = CurrentStreamLimits().longLine;
    const std::size_t inFlightLimit = workers.Threads() + 2;
    std::deque<std::unique_ptr<Chunk>> inFlight; // in document order
    std::vector<std::unique_ptr<Chunk>> spare;
    // A failure leaves this function with chunks in flight; the pool is the
    // process's, so they are taken back before they go.
    struct WithdrawInFlight {
        WorkerPool &workers;
        std::deque<std::unique_ptr<Chunk>> &inFlight;
        ~WithdrawInFlight()
        {
            for (const std::unique_ptr<Chunk> &chunk : inFlight)
                workers.Withdraw(*chunk);
        }
    } withdraw { workers, inFlight };
    bool inBlock = document.InBlock();
    bool passing = false;
    bool readAll = false;
    auto writeFirst = [&] {
        Chunk &first = *inFlight.front();
        workers.Wait(first);
        if (first.failure)
            std::rethrow_exception(first.failure);
        writer.Write(first.out.data(), first.out.size());
        counts.moved += first.counts.moved;
        counts.unmoved += first.counts.unmoved;
        counts.outOfRange += first.counts.outOfRange;
        spare.push_back(std::move(inFlight.front()));
        inFlight.pop_front();
    };
    for (;;) {
        if ((!readAll || !carry.empty()) && inFlight.size() < inFlightLimit) {
            std::string_view unfinished(carry.data(), carry.size());
            if (!passing && !readAll && unfinished.size() >= longLine
                && FindLineRest(unfinished, false).next == unfinished.size()) {
                if (!inBlock) {
                    passing = true; // it goes out in the chunks that read it
                } else {
                    while (!inFlight.empty())
                        writeFirst();
                    readAll = CorrectLongLineOfBlock(input, carry, document, writer, counts, coverage);
                    continue;
                }
            }
            std::unique_ptr<Chunk> chunk;
            if (spare.empty()) {
                chunk = std::make_unique<Chunk>();
            } else {
                chunk = std::move(spare.back());
                spare.pop_back();
            }
            std::swap(chunk->text, carry); // the unfinished line from before, then the next pieces
            carry.Truncate(0);
            chunk->out.Truncate(0);
            chunk->document = &document;
            chunk->failure = nullptr;
            try {
                if (!readAll)
                    readAll = ReadPieces(chunk->text, input, passing);
            } catch (...) {
                // Reported when the chunks before it are written, as a
                // reading from start to end would meet it.
                chunk->failure = std::current_exception();
                readAll = true;
                workers.Post(*chunk);
                inFlight.push_back(std::move(chunk));
                continue;
            }
            std::string_view text(chunk->text.data(), chunk->text.size());
            chunk->passed = 0;
            chunk->passedEnds = false;
            chunk->linesFrom = 0;
            if (passing) {
                LineRest rest = FindLineRest(text, readAll);
                coverage.TakeLongLinePart(text.substr(0, rest.length));
                chunk->passed = rest.length;
                chunk->passedEnds = rest.ended;
                chunk->linesFrom = rest.next;
                passing = !rest.ended;
            }
            chunk->inBlock = inBlock;
            std::size_t whole = chunk->linesFrom;
            if (!passing)
                whole += WholeLinesEnd(text.substr(chunk->linesFrom), readAll);
            FollowTags(text.substr(chunk->linesFrom, whole - chunk->linesFrom), inBlock, coverage);
            // The unfinished last line starts the next chunk.
            if (std::size_t rest = chunk->text.size() - whole; rest > 0) {
                std::memcpy(carry.Extend(rest), chunk->text.data() + whole, rest);
                carry.Commit(rest);
                chunk->text.Truncate(whole);
            }
            workers.Post(*chunk);
            inFlight.push_back(std::move(chunk));
            continue;
        }
        if (inFlight.empty())
            return;
        writeFirst();
    }
}

} // namespace

namespace {

ShiftCounts ShiftStreamWith(TupleShifter &shifter, const StreamSource &source, const StreamSink &sink,
    bool holdUntilFirstTuple, LineRuleCoverage &coverage)
{
    Writer writer(sink);
    Output out(writer, holdUntilFirstTuple);
    Input input(source);
    LineByLine lines(shifter, out, coverage, input);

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
    out.Flush();

    // A second core pays when more than a piece is left to correct.
    if (!ended)
        ended = ReadPieces(text, input);
    if (!ended && WorkerCount() >= 2) {
        ShiftCounts counts = shifter.Counts();
        std::shared_ptr<WorkerPool> workers = WorkerPool::Shared();
        CorrectInChunks(input, std::move(text), shifter, writer, *workers, counts, coverage);
        return counts;
    }
    // Otherwise the rest goes line by line, too.
    for (;;) {
        lines.Correct(text, ended);
        if (ended)
            break;
        ended = ReadPieces(text, input, lines.InLongLine());
    }
    out.Flush();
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
    ShiftCounts counts = ShiftStreamWith(shifter, source, sink, holdUntilFirstTuple, coverage);
    if (sharedOffsets && !*sharedOffsets && shifter.HasOffsets())
        *sharedOffsets = shifter.Offsets();
    return counts;
}

ShiftCounts ShiftAnyLayoutStream(const StreamSource &source, ShiftAmount north, ShiftAmount east, const StreamSink &out,
    bool holdUntilFirstMove, std::size_t parserMemory, std::optional<ShiftOffsets> *sharedOffsets)
{
    Writer writer(out);
    HeldBytes held; // the output while nothing has moved yet
    bool holding = holdUntilFirstMove;
    AnyLayoutShifter shifter(
        std::string(source.name), north, east,
        [&](std::string_view bytes) {
            if (holding)
                held.Append(bytes);
            else
                writer.Write(bytes.data(), bytes.size());
        },
        parserMemory, sharedOffsets);
    auto stopHolding = [&] {
        if (holding && shifter.Counts().moved > 0) {
            holding = false;
            WriteHeld(held, writer);
        }
    };
    ReadCount count(source);
    shifter.Feed(source.start);
    count.Add(source.start.size());
    LargeArray<char> piece;
    char *buffer = piece.Extend(kPiece);
    for (;;) {
        std::size_t read = ReadFrom(source, buffer, kPiece);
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
