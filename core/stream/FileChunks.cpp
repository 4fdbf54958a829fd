#include "stream/FileChunks.h"

#include "base/CommandError.h"
#include "base/StreamLimits.h"
#include "files/SafeSave.h"
#include "lines/LineBreaks.h"
#include "platform/Files.h"
#include "stream/CorrectLine.h"
#include "stream/FlushBehind.h"
#include "stream/StreamIo.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

namespace orvella {

// What each range tells the one after it, under one lock: the only state
// the ranges share.
struct FileChunks::Chain {
    struct Link {
        bool stateKnown = false;
        bool inBlockAfter = false;
        bool outputKnown = false;
        std::uint64_t outputEnd = 0; // from the output's start
        bool abandoned = false; // nothing after it is written
    };
    WorkerMutex mutex;
    WorkerCondition changed;
    std::deque<Link> links; // links[k] is what range k learns from the one before it
    bool stopping = false;
    // One range writes at a time. The system lets one writer into a file at
    // once; a second that came meanwhile would spin on the file's lock in
    // the kernel for as long as the first copies, where here it sleeps.
    WorkerMutex writing;

    // Waits until the link `k` says `known`, or nothing after it may go on.
    template <typename Known> bool WaitFor(std::unique_lock<WorkerMutex> &lock, std::size_t k, Known known)
    {
        changed.wait(lock, [&] { return stopping || links[k].abandoned || known(links[k]); });
        return !stopping && !links[k].abandoned;
    }
    void Abandon(std::size_t k)
    {
        {
            std::lock_guard lock(mutex);
            links[k].abandoned = true;
        }
        changed.notify_all();
    }
};

// What one worker thread reads into and corrects into, range after range.
struct FileChunks::Buffers {
    LargeArray<char> in;
    LargeArray<char> out;
    std::vector<std::pair<std::size_t, std::size_t>> tagLines; // start and length of each line with a "<"
};

// The lines that start in [from, to) of the input, corrected on one worker.
struct FileChunks::Range final : PoolTask {
    FileChunks *owner = nullptr;
    std::size_t index = 0;
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    // What it found, for the reading thread once it has run.
    std::uint64_t linesFrom = 0; // where its lines start in the input (before `from` for the carry's)
    std::uint64_t linesTo = 0; // where the next range's lines start
    bool reachedEnd = false;
    bool longLine = false; // a line too long to be held: the line mode goes on from `linesFrom` another way
    bool startsInBlock = false;
    std::uint64_t outputEnd = 0;
    ShiftCounts counts;
    LineRuleCoverage coverage;
    std::exception_ptr failure;

    void Run(unsigned worker) override;

private:
    bool Read(LargeArray<char> &text, std::uint64_t textAt, std::size_t size);
    std::optional<std::size_t> LineStartAfter(LargeArray<char> &text, std::uint64_t textAt, std::size_t at);
    void Correct(Buffers &buffers, std::size_t start, std::size_t end);
    bool TakeStartState(int lastMarker);
    void CorrectLines(Buffers &buffers, std::string_view lines);
    std::optional<std::uint64_t> TakeOutputPlace(std::size_t size);
};

namespace {

// A range's corrected text, as CorrectLine wants it.
struct RangeOut {
    LargeArray<char> &bytes;
    char *Room(std::size_t size) { return bytes.Extend(size); }
    void Commit(std::size_t size) { bytes.Commit(size); }
};

void Add(ShiftCounts &counts, const ShiftCounts &more)
{
    counts.moved += more.moved;
    counts.unmoved += more.unmoved;
    counts.outOfRange += more.outOfRange;
}

constexpr std::uint64_t kPage = 4096;

// Where a range's text starts, at least a byte before `from` (that byte tells
// whether a line starts at `from`): at the place within a page of the file
// where `buffer` stands within a page of memory. The system copies cached
// bytes of a file out several times slower when the copy stands a few bytes
// past its source, counted within a page (each store then seems to overlap
// the loads just after it), which the one byte before `from` alone made the
// case of every range.
std::uint64_t TextStart(std::uint64_t from, const char *buffer)
{
    std::uint64_t lead = (from - reinterpret_cast<std::uintptr_t>(buffer)) % kPage;
    return from - (lead == 0 ? kPage : lead);
}

} // namespace

// Appends the `size` bytes of the input from `textAt + text.size()`;
// returns true when the input ended before them.
bool FileChunks::Range::Read(LargeArray<char> &text, std::uint64_t textAt, std::size_t size)
{
    char *room = text.Extend(size);
    std::ptrdiff_t read = ReadAt(owner->source_.fd, room, size, textAt + text.size());
    if (read < 0)
        RaiseOpenError(owner->source_.name, LastSystemError());
    text.Commit(static_cast<std::size_t>(read));
    return static_cast<std::size_t>(read) < size;
}

// Where the first line that starts after `text[at]` starts, reading on as
// far as that takes; empty when the line through `text[at]` is too long to
// be held. A line starts after a LF, and after a CR that no LF follows.
std::optional<std::size_t> FileChunks::Range::LineStartAfter(
    LargeArray<char> &text, std::uint64_t textAt, std::size_t at)
{
    const std::size_t longLine = CurrentStreamLimits().longLine;
    for (;;) {
        LineRest rest = FindLineRest({ text.data() + at, text.size() - at }, reachedEnd);
        if (rest.ended)
            return at + rest.next;
        if (text.size() - at > longLine)
            return std::nullopt;
        reachedEnd = Read(text, textAt, kStreamPiece);
    }
}

void FileChunks::Range::Run(unsigned worker)
{
    FileChunks &owner = *this->owner;
    Buffers &buffers = *owner.buffers_[worker];
    Chain &chain = *owner.chain_;
    try {
        // The text starts with the carry, or before `from`.
        LargeArray<char> &text = buffers.in;
        text.Truncate(0);
        std::uint64_t textAt = TextStart(from, text.data());
        if (index == 0) {
            const LargeArray<char> &carry = owner.carry_;
            textAt = from - carry.size();
            std::memcpy(text.Extend(carry.size()), carry.data(), carry.size());
            text.Commit(carry.size());
        }
        reachedEnd = Read(text, textAt, static_cast<std::size_t>(to - textAt - text.size()));
        std::optional<std::size_t> start
            = index == 0 ? 0 : LineStartAfter(text, textAt, static_cast<std::size_t>(from - textAt - 1));
        std::optional<std::size_t> end;
        if (start)
            end = reachedEnd ? text.size() : LineStartAfter(text, textAt, static_cast<std::size_t>(to - textAt - 1));
        if (start && end)
            reachedEnd = reachedEnd && *end == text.size();
        linesFrom = textAt + start.value_or(0);
        linesTo = textAt + end.value_or(0);
        longLine = !start || !end;
        if (longLine) {
            std::unique_lock lock(chain.mutex);
            if (chain.WaitFor(lock, index, [](const Chain::Link &link) { return link.stateKnown; }))
                startsInBlock = chain.links[index].inBlockAfter;
            lock.unlock();
            chain.Abandon(index + 1);
            return;
        }
        Correct(buffers, *start, *end);
    } catch (...) {
        failure = std::current_exception();
        chain.Abandon(index + 1);
    }
}

namespace {

// Where the lines holding a "<" stand in `lines`, into `tagLines`, and the
// last marker line among them: -1 for none, 0 closing, 1 opening. The blocks
// by their markers alone tell the next range where it starts, without
// waiting for this one's start.
int FindTagLines(std::string_view lines, std::vector<std::pair<std::size_t, std::size_t>> &tagLines)
{
    tagLines.clear();
    int lastMarker = -1;
    auto isBreak = [](char c) { return c == '\r' || c == '\n'; };
    for (std::size_t from = 0; from < lines.size();) {
        const void *tag = std::memchr(lines.data() + from, '<', lines.size() - from);
        if (!tag)
            break;
        std::size_t lineStart = static_cast<std::size_t>(static_cast<const char *>(tag) - lines.data());
        std::size_t lineEnd = lineStart;
        while (lineStart > from && !isBreak(lines[lineStart - 1]))
            --lineStart;
        while (lineEnd < lines.size() && !isBreak(lines[lineEnd]))
            ++lineEnd;
        std::string_view line = lines.substr(lineStart, lineEnd - lineStart);
        if (line == kOpenMarker)
            lastMarker = 1;
        else if (line == kCloseMarker)
            lastMarker = 0;
        tagLines.emplace_back(lineStart, line.size());
        from = lineEnd;
    }
    return lastMarker;
}

} // namespace

// Corrects the lines from `text[start]` to `text[end]`, once the range
// before has told where they start and where their output goes, and writes
// them there.
void FileChunks::Range::Correct(Buffers &buffers, std::size_t start, std::size_t end)
{
    FileChunks &owner = *this->owner;
    std::string_view lines(buffers.in.data() + start, end - start);
    if (std::memchr(lines.data(), '\0', lines.size()))
        throw CommandError(FailureKind::NulByte, owner.source_.name);
    if (!TakeStartState(FindTagLines(lines, buffers.tagLines)))
        return;
    CorrectLines(buffers, lines);
    if (longLine) {
        owner.chain_->Abandon(index + 1);
        return;
    }
    std::optional<std::uint64_t> outputAt = TakeOutputPlace(buffers.out.size());
    if (!outputAt)
        return;
    std::uint64_t at = owner.outputStart_ + *outputAt;
    {
        std::lock_guard lock(owner.chain_->writing);
        if (!WriteFullyAt(owner.out_, buffers.out.data(), buffers.out.size(), at))
            RaiseWriteError();
    }
    if (owner.flush_ && !buffers.out.empty()) {
        StartWritingBehind(owner.out_, at, buffers.out.size());
        owner.flush_->Written(buffers.out.size());
    }
}

// Tells the next range the block state after this one's last marker line, if
// it has one, and learns where this one starts; false (the ranges after it
// abandoned) when nothing after the range before may go on.
bool FileChunks::Range::TakeStartState(int lastMarker)
{
    Chain &chain = *owner->chain_;
    std::unique_lock lock(chain.mutex);
    if (lastMarker >= 0) {
        chain.links[index + 1].stateKnown = true;
        chain.links[index + 1].inBlockAfter = lastMarker == 1;
        chain.changed.notify_all();
    }
    if (!chain.WaitFor(lock, index, [](const Chain::Link &link) { return link.stateKnown; })) {
        lock.unlock();
        chain.Abandon(index + 1);
        return false;
    }
    startsInBlock = chain.links[index].inBlockAfter;
    if (lastMarker < 0) {
        chain.links[index + 1].stateKnown = true;
        chain.links[index + 1].inBlockAfter = startsInBlock;
        chain.changed.notify_all();
    }
    return true;
}

// The range's lines through the line rule into `buffers.out`, its coverage
// from the lines with a "<"; a line too long to be held stops it.
void FileChunks::Range::CorrectLines(Buffers &buffers, std::string_view lines)
{
    coverage = LineRuleCoverage(startsInBlock);
    for (auto [lineStart, length] : buffers.tagLines)
        coverage.Take(lines.substr(lineStart, length));
    TupleShifter shifter = owner->document_.ContinueAt(startsInBlock);
    const std::size_t longLimit = CurrentStreamLimits().longLine;
    buffers.out.Truncate(0);
    RangeOut out { buffers.out };
    // Whole lines only: a break at the very end is a break, even a lone CR.
    CutLines(lines, true, [&](std::size_t lineStart, std::size_t length) {
        if (longLine || length >= longLimit) {
            longLine = true;
            return;
        }
        CorrectLine(shifter, lines.substr(lineStart, length), out);
    });
    counts = shifter.Counts();
}

// Where this range's `size` bytes of output go, from the output's start, once
// the range before has told where its own ended; tells the next range where
// this one ends. None (the ranges after it abandoned) when nothing after the
// range before may go on.
std::optional<std::uint64_t> FileChunks::Range::TakeOutputPlace(std::size_t size)
{
    Chain &chain = *owner->chain_;
    std::uint64_t outputAt = 0;
    {
        std::unique_lock lock(chain.mutex);
        if (!chain.WaitFor(lock, index, [](const Chain::Link &link) { return link.outputKnown; })) {
            lock.unlock();
            chain.Abandon(index + 1);
            return std::nullopt;
        }
        outputAt = chain.links[index].outputEnd;
        outputEnd = outputAt + size;
        chain.links[index + 1].outputKnown = true;
        chain.links[index + 1].outputEnd = outputEnd;
    }
    chain.changed.notify_all();
    return outputAt;
}

bool FileChunks::Applies(const StreamSource &source, const StreamSink &sink)
{
    return !source.read && source.spool < 0 && source.fd >= 0 && !sink.write && sink.fd >= 0
        && TakesWritesAtOffsets(source.fd) && TakesWritesAtOffsets(sink.fd) && PositionOf(source.fd)
        && PositionOf(sink.fd);
}

FileChunks::FileChunks(const StreamSource &source, LineInput &input, const LargeArray<char> &carry,
    const TupleShifter &document, const StreamSink &sink, WorkerPool &workers, LineRuleCoverage &coverage)
    : source_(source)
    , input_(input)
    , carry_(carry)
    , document_(document)
    , out_(sink.fd)
    , workers_(workers)
    , coverage_(coverage)
    , inputAt_(PositionOf(source.fd).value_or(0))
    , inputSize_(0)
    , outputStart_(PositionOf(sink.fd).value_or(0))
    , chain_(std::make_unique<Chain>())
{
    if (std::optional<FileStatus> status = StatusOf(source.fd))
        inputSize_ = status->size;
    // Large enough that a range's hand-over costs nothing next to its
    // correction, small enough that every core has several.
    const std::size_t longLine = CurrentStreamLimits().longLine;
    rangeSize_ = std::max(kStreamPiece, std::min(std::size_t { 1 } << 20, 16 * longLine));
    // Room for a range and its output from the start, below the size that
    // takes huge pages: a buffer that doubles as it fills copies itself on
    // the way and ends with a huge page that the system must first clear.
    for (unsigned i = 0; i <= workers.Threads(); ++i) {
        Buffers &buffers = *buffers_.emplace_back(std::make_unique<Buffers>());
        buffers.in.Reserve(kPage + rangeSize_ + 2 * kStreamPiece);
        buffers.out.Reserve(rangeSize_ + rangeSize_ / 2);
    }
    Chain::Link &first = chain_->links.emplace_back();
    first.stateKnown = true;
    first.inBlockAfter = document.InBlock();
    first.outputKnown = true;
    if (IsFlushedOnceComplete(out_))
        flush_ = std::make_unique<FlushBehind>(out_);
}

FileChunks::~FileChunks()
{
    Abandon();
}

// Stops the ranges in flight and takes them back.
void FileChunks::Abandon()
{
    {
        std::lock_guard lock(chain_->mutex);
        chain_->stopping = true;
    }
    chain_->changed.notify_all();
    for (const std::unique_ptr<Range> &range : inFlight_)
        workers_.Withdraw(*range);
    inFlight_.clear();
}

// Once the ranges are all taken back: the last flush under way done, and
// its failure the save's.
void FileChunks::FinishFlushing()
{
    if (!flush_)
        return;
    const bool flushed = flush_->Stop();
    flush_.reset();
    if (!flushed)
        RaiseWriteError();
}

// Hands the next range to the workers.
void FileChunks::Post()
{
    std::unique_ptr<Range> range;
    if (spare_.empty()) {
        range = std::make_unique<Range>();
    } else {
        range = std::move(spare_.back());
        spare_.pop_back();
    }
    *range = Range {};
    range->owner = this;
    range->index = posted_++;
    range->from = inputAt_;
    range->to = inputAt_ + rangeSize_;
    inputAt_ = range->to;
    {
        std::lock_guard lock(chain_->mutex);
        chain_->links.emplace_back();
    }
    workers_.Post(*range);
    inFlight_.push_back(std::move(range));
}

bool FileChunks::Correct(ShiftCounts &counts)
{
    const std::size_t inFlightLimit = workers_.Threads() + 2;
    std::uint64_t outputEnd = 0;
    std::uint64_t inputEnd = inputAt_;
    while (!reachedEnd_) {
        while (inFlight_.size() < inFlightLimit && (posted_ == 0 || inputAt_ < inputSize_))
            Post();
        if (inFlight_.empty()) {
            // The input has grown since it was measured.
            std::optional<FileStatus> status = StatusOf(source_.fd);
            inputSize_ = std::max(status ? status->size : 0, inputAt_ + 1);
            continue;
        }
        Range &first = *inFlight_.front();
        workers_.Wait(first);
        if (first.failure)
            std::rethrow_exception(first.failure);
        if (first.longLine) {
            resumeWithCarry_ = first.index == 0;
            resumeInBlock_ = first.startsInBlock;
            const std::uint64_t resumeAt = resumeWithCarry_ ? first.from : first.linesFrom;
            EndAt(resumeAt, outputEnd); // `first` goes with the rest
            return false;
        }
        Add(counts, first.counts);
        coverage_.Join(first.coverage);
        std::uint64_t readFrom = first.index == 0 ? first.from : first.linesFrom;
        input_.CountReadElsewhere(static_cast<std::size_t>(first.linesTo - readFrom));
        outputEnd = first.outputEnd;
        inputEnd = first.linesTo;
        reachedEnd_ = first.reachedEnd;
        spare_.push_back(std::move(inFlight_.front()));
        inFlight_.pop_front();
    }
    EndAt(inputEnd, outputEnd);
    return true;
}

// Takes the ranges still in flight back, waits for the last flush, and
// leaves the input at `inputAt` and the output `outputEnd` bytes past where
// it stood, for whatever goes on after the ranges.
void FileChunks::EndAt(std::uint64_t inputAt, std::uint64_t outputEnd)
{
    Abandon();
    FinishFlushing();
    if (!MovePosition(source_.fd, inputAt))
        RaiseOpenError(source_.name, LastSystemError());
    if (!MovePosition(out_, outputStart_ + outputEnd))
        RaiseWriteError();
}

} // namespace orvella
