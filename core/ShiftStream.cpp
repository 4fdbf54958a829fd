#include "ShiftStream.h"

#include "CommandError.h"
#include "ExtendedFloat.h"
#include "HeldBytes.h"
#include "LineBreaks.h"
#include "LineList.h"
#include "SafeSave.h"
#include "platform/Files.h"
#include "platform/Processors.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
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

// Every byte read from `source` passes here once: a NUL ends the text, and
// the rest of the document with it, so it is refused as soon as it is read;
// a copy goes to the source's spool file, if it has one.
void TakeIn(const StreamSource &source, const char *bytes, std::size_t size)
{
    if (std::memchr(bytes, '\0', size))
        throw CommandError(FailureKind::NulByte, source.name);
    if (source.spool >= 0)
        WriteAll(source.spool, bytes, size);
    if (source.onRead)
        source.onRead(size);
}

// Appends a piece of what `source` delivers to `text`, and more pieces while
// they bring no line break, so that a long line is read through without being
// looked at again and again; returns true when the source has ended. It also
// returns once when `text` grows past kLongLine, so that a long line outside
// a block can go out as it comes, and after one piece when `passing` one.
bool ReadPieces(LargeArray<char> &text, const StreamSource &source, bool passing = false)
{
    for (;;) {
        std::size_t before = text.size();
        char *piece = text.Extend(kPiece);
        std::size_t read = ReadFrom(source, piece, kPiece);
        if (read == 0)
            return true;
        TakeIn(source, piece, read);
        text.Commit(read);
        if (std::memchr(piece, '\n', read) || std::memchr(piece, '\r', read))
            return false;
        if (passing || (before < kLongLine && text.size() >= kLongLine))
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

// Passes on the part of a long line outside a block that `text` starts with,
// as it is, with CR LF once it ends, as every line; returns the rest.
template <typename Out> LineRest PassLongLine(std::string_view text, bool atEnd, LineRuleCoverage &coverage, Out &out)
{
    LineRest rest = FindLineRest(text, atEnd);
    coverage.TakeLongLinePart(text.substr(0, rest.length));
    CopyOut(text.substr(0, rest.length), out);
    if (rest.ended)
        CopyOut("\r\n", out);
    return rest;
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

// A run of whole lines of the document, corrected on its own once the
// offsets are fixed; the block state at its start is found beforehand by
// following the markers alone.
struct Chunk {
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
    std::exception_ptr failure;
    bool ready = false;

    void Correct(const TupleShifter &document)
    {
        try {
            ExtendedMode mode; // the control word belongs to the thread
            TupleShifter shifter = document.ContinueAt(inBlock);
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

// Threads that correct the chunks handed to them, in any order. A thread
// that cannot start (a limit on processes or on memory for its stack) leaves
// the work to those that did, or, when none did, to the thread that posts.
class Workers {
public:
    Workers(unsigned count, const TupleShifter &document)
        : document_(document)
    {
        try {
            for (unsigned i = 0; i < count; ++i)
                threads_.emplace_back([this] { Work(); });
        } catch (const std::system_error &) {
        } catch (const std::bad_alloc &) {
        }
    }
    ~Workers()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto &thread : threads_)
            thread.join();
    }
    Workers(const Workers &) = delete;
    Workers &operator=(const Workers &) = delete;

    void Post(Chunk *chunk)
    {
        if (threads_.empty()) {
            chunk->Correct(document_);
            chunk->ready = true;
            return;
        }
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(chunk);
        }
        wake_.notify_one();
    }
    void WaitFor(const Chunk &chunk)
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return chunk.ready; });
    }

private:
    void Work()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            Chunk *chunk = queue_.front();
            queue_.pop_front();
            lock.unlock();
            chunk->Correct(document_);
            lock.lock();
            chunk->ready = true;
            ready_.notify_all();
        }
    }

    const TupleShifter &document_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable ready_;
    std::deque<Chunk *> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The rest of the document once the offsets are fixed: the main thread reads
// chunks, follows the blocks through them and writes the corrected chunks in
// order, while the workers correct them. Failures surface in document order.
void CorrectInChunks(const StreamSource &source, LargeArray<char> carry, bool passing, const TupleShifter &document,
    Writer &writer, unsigned workerCount, ShiftCounts &counts, LineRuleCoverage &coverage)
{
    const std::size_t inFlightLimit = workerCount + 2;
    std::deque<std::unique_ptr<Chunk>> inFlight; // in document order
    std::vector<std::unique_ptr<Chunk>> spare;
    bool inBlock = document.InBlock();
    bool readAll = false;
    Workers workers(workerCount, document); // declared last: joined before the chunks go
    for (;;) {
        if (!readAll && inFlight.size() < inFlightLimit) {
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
            chunk->failure = nullptr;
            chunk->ready = false;
            // A long line outside a block goes out in the chunks that read it.
            if (!passing && !inBlock && chunk->text.size() >= kLongLine
                && FindLineRest({ chunk->text.data(), chunk->text.size() }, false).next == chunk->text.size())
                passing = true;
            try {
                readAll = ReadPieces(chunk->text, source, passing);
            } catch (...) {
                // Reported when the chunks before it are written, as a
                // reading from start to end would meet it.
                chunk->failure = std::current_exception();
                chunk->ready = true;
                readAll = true;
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
            workers.Post(chunk.get());
            inFlight.push_back(std::move(chunk));
            continue;
        }
        if (inFlight.empty())
            return;
        Chunk &first = *inFlight.front();
        workers.WaitFor(first);
        if (first.failure)
            std::rethrow_exception(first.failure);
        writer.Write(first.out.data(), first.out.size());
        counts.moved += first.counts.moved;
        counts.unmoved += first.counts.unmoved;
        spare.push_back(std::move(inFlight.front()));
        inFlight.pop_front();
    }
}

} // namespace

ShiftCounts ShiftStream(const StreamSource &source, ShiftAmount north, ShiftAmount east, const StreamSink &sink,
    bool holdUntilFirstTuple, LineRuleCoverage &coverage)
{
    ExtendedMode mode;
    TupleShifter shifter(north, east);
    Writer writer(sink);
    Output out(writer, holdUntilFirstTuple);
    // False for a line that waits for the offsets, which is taken again later.
    auto correct = [&](std::string_view line) {
        LineFate fate = CorrectLine(shifter, line, out);
        if (fate == LineFate::Waiting)
            return false;
        coverage.Take(line);
        if (fate == LineFate::Rewritten)
            out.StopHolding(); // the offsets are fixed: the likely failures are behind
        return true;
    };

    // `text` holds the unfinished line carried over from the pieces before,
    // then the piece just read.
    LargeArray<char> text;
    if (!source.start.empty()) {
        TakeIn(source, source.start.data(), source.start.size());
        std::memcpy(text.Extend(source.start.size()), source.start.data(), source.start.size());
        text.Commit(source.start.size());
    }
    // A tuple line whose latitude fixes no offsets (one at a pole) waits in
    // `text`, with every line after it, while a scout reads on for a
    // latitude that does; then they are all corrected. Such a document is
    // rare and the wait is short, so the waiting lines are held in memory.
    std::optional<TupleShifter> scout;
    std::size_t waitingFrom = 0; // in `text`, while the scout reads on
    std::size_t scouted = 0;
    // Corrects the whole lines of `text` and returns how many bytes of it are done.
    auto correctWholeLines = [&](bool atEnd) {
        std::string_view all(text.data(), text.size());
        std::size_t done = 0;
        if (!scout) {
            done = CutLines(all, atEnd, [&](std::size_t start, std::size_t length) {
                if (!scout && !correct(all.substr(start, length))) {
                    scout.emplace(shifter);
                    waitingFrom = scouted = start;
                }
            });
        }
        if (scout) {
            std::string_view rest = all.substr(scouted);
            scouted += CutLines(rest, atEnd, [&](std::size_t start, std::size_t length) {
                if (!scout->HasOffsets())
                    scout->Take(rest.substr(start, length));
            });
            if (scout->HasOffsets() || atEnd) {
                shifter.TakeOffsetsFrom(*scout);
                scout.reset();
                std::string_view waiting = all.substr(waitingFrom);
                done = waitingFrom + CutLines(waiting, atEnd, [&](std::size_t start, std::size_t length) {
                    correct(waiting.substr(start, length));
                });
            } else {
                done = waitingFrom;
                scouted -= waitingFrom;
                waitingFrom = 0;
            }
        }
        return done;
    };
    // A long line outside a block goes out as it comes (see kLongLine);
    // `passing` while `text` continues one. Lines that wait for a scout stay.
    bool passing = false;
    auto correctText = [&](bool atEnd) {
        for (;;) {
            if (passing) {
                LineRest rest = PassLongLine({ text.data(), text.size() }, atEnd, coverage, out);
                DropFront(text, rest.next);
                if (!rest.ended)
                    return;
                passing = false;
            }
            DropFront(text, correctWholeLines(atEnd));
            if (scout || atEnd || shifter.InBlock() || text.size() < kLongLine)
                return;
            passing = true;
        }
    };

    // Line by line on this thread until the first tuple fixes the offsets;
    // from there on every part of the document can be corrected on its own.
    bool atEnd = false;
    do {
        atEnd = ReadPieces(text, source, passing);
        correctText(atEnd);
    } while (!atEnd && !shifter.HasOffsets());
    out.Flush();

    // A second core pays when more than a piece is left to correct.
    if (!atEnd)
        atEnd = ReadPieces(text, source, passing);
    unsigned cores = std::min(CoreCount(), 8u);
    if (!atEnd && cores >= 2) {
        ShiftCounts counts = shifter.Counts();
        CorrectInChunks(source, std::move(text), passing, shifter, writer, cores, counts, coverage);
        return counts;
    }
    // Otherwise the rest goes line by line, too.
    for (;;) {
        correctText(atEnd);
        if (atEnd)
            break;
        atEnd = ReadPieces(text, source, passing);
    }
    out.Flush();
    return shifter.Counts();
}

ShiftCounts ShiftAnyLayoutStream(const StreamSource &source, ShiftAmount north, ShiftAmount east, const StreamSink &out,
    bool holdUntilFirstMove, std::size_t parserMemory)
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
        parserMemory);
    auto stopHolding = [&] {
        if (holding && shifter.Counts().moved > 0) {
            holding = false;
            WriteHeld(held, writer);
        }
    };
    shifter.Feed(source.start);
    if (source.onRead)
        source.onRead(source.start.size());
    LargeArray<char> piece;
    char *buffer = piece.Extend(kPiece);
    for (;;) {
        std::size_t read = ReadFrom(source, buffer, kPiece);
        if (read == 0)
            break;
        if (source.onRead)
            source.onRead(read);
        shifter.Feed({ buffer, read });
        stopHolding();
    }
    ShiftCounts counts = shifter.Finish();
    stopHolding();
    return counts;
}

} // namespace orvella
