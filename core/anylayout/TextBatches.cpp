#include "anylayout/TextBatches.h"

#include "anylayout/CoordinateWriter.h"
#include "base/StreamLimits.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>

namespace orvella {

// A run of the document's bytes and the targets in it, read on a worker
// into output of its own.
struct TextBatches::Batch final : PoolTask {
    struct Target {
        KmlTarget kind;
        TextSpan content;
        std::size_t islandsEnd; // its islands end here in `islands`
    };

    void Clear(std::uint64_t at)
    {
        start = at;
        input.clear();
        targets.clear();
        islands.clear();
        output.clear();
        counts = {};
        failure = nullptr;
        posted = false;
        read.store(false, std::memory_order_relaxed);
    }

    void Run(unsigned) override
    {
        try {
            ReadTexts();
        } catch (...) {
            failure = std::current_exception();
        }
        read.store(true, std::memory_order_release);
    }

    void ReadTexts()
    {
        UnwrittenBytes bytes(start);
        bytes.Arrived(input);
        // Coordinates written longer than they were need a little room: the
        // output then goes out in one block.
        std::size_t block = input.size() + input.size() / 4 + 4096;
        CoordinateWriter writer(
            bytes, *offsets, [this](std::string_view out) { output.append(out); }, start, block);
        TextReader reader(bytes, writer);
        std::size_t island = 0;
        for (const Target &target : targets) {
            reader.Read(target.kind, target.content, [&](TextSpan &next) {
                if (island == target.islandsEnd)
                    return false;
                next = islands[island++];
                return true;
            });
            island = target.islandsEnd;
        }
        writer.Finish(start + input.size());
        counts = reader.Counts();
        counts.outOfRange = writer.OutOfRange();
    }

    std::uint64_t start = 0;
    std::string input; // the document's bytes from `start` on
    std::vector<Target> targets;
    std::vector<TextSpan> islands;
    const ShiftOffsets *offsets = nullptr;
    std::string output;
    ShiftCounts counts;
    std::exception_ptr failure;
    // Given to the pool. A batch without a text needs no worker; one with a
    // text waits for one, unless the parser's thread reads it first.
    bool posted = false;
    std::atomic<bool> read { false };
};

TextBatches::TextBatches(
    std::shared_ptr<WorkerPool> pool, const ShiftOffsets &offsets, const ByteSplicer::Sink &sink, std::uint64_t from)
    : pool_(std::move(pool))
    , offsets_(offsets)
    , sink_(sink)
    , gatheredTo_(from)
    , batchSize_(std::max<std::size_t>(1, CurrentStreamLimits().textBatch))
    , largestText_(4 * batchSize_)
    // The parser's thread passes most of the text by unread and reads a
    // batch itself when the workers fall behind: a worker for every
    // processor leaves none idle while it gathers. Twice as many batches
    // wait ready for them while the parser gathers the next.
    , mostRunning_(std::max(1u, pool_->Threads()))
    , mostInFlight_(3 * mostRunning_ + 2)
{
}

TextBatches::~TextBatches()
{
    for (const std::unique_ptr<Batch> &batch : inFlight_) {
        if (batch->posted)
            pool_->Withdraw(*batch);
    }
}

void TextBatches::Gather(UnwrittenBytes &bytes, std::uint64_t end)
{
    // Between targets a batch may end anywhere.
    while (gatheredTo_ < end) {
        Batch &batch = Current();
        std::uint64_t room = batchSize_ - std::min(batchSize_, batch.input.size());
        Append(bytes, std::min(end, gatheredTo_ + room));
        if (batch.input.size() >= batchSize_)
            Post();
    }
}

void TextBatches::Add(UnwrittenBytes &bytes, KmlTarget target, TextSpan content, HeldQueue<TextSpan> &islands)
{
    Gather(bytes, content.start);
    Batch &batch = Current();
    Append(bytes, content.end); // a text is never cut
    while (!islands.empty()) {
        batch.islands.push_back(islands.front());
        islands.pop_front();
    }
    batch.targets.push_back({ target, content, batch.islands.size() });
    if (batch.input.size() >= batchSize_)
        Post();
}

void TextBatches::HandOn()
{
    while (!inFlight_.empty() && inFlight_.front()->read.load(std::memory_order_acquire))
        HandOnFirst();
    StartReady();
}

void TextBatches::Drain()
{
    if (current_ && !current_->input.empty())
        Post();
    while (!inFlight_.empty())
        HandOnFirst();
}

void TextBatches::RaiseFirstTextFailure()
{
    if (current_ && !current_->targets.empty())
        Post();
    for (const std::unique_ptr<Batch> &batch : inFlight_) {
        if (!batch->targets.empty() && !batch->posted && !batch->read.load(std::memory_order_relaxed))
            batch->Run(pool_->Threads());
        if (batch->posted)
            pool_->Wait(*batch);
        if (batch->failure)
            std::rethrow_exception(batch->failure);
    }
}

void TextBatches::Append(UnwrittenBytes &bytes, std::uint64_t end)
{
    std::string &input = Current().input;
    bytes.Copy(gatheredTo_, end, [&input](std::string_view run) { input.append(run); });
    gatheredTo_ = end;
}

// Sends the batch gathered to a worker, once the batches in flight leave room for it.
void TextBatches::Post()
{
    std::unique_ptr<Batch> batch = std::move(current_);
    while (!inFlight_.empty() && (inFlight_.size() >= mostInFlight_ || bytesInFlight_ >= mostInFlight_ * batchSize_)) {
        // Rather than wait for the workers, this thread reads a batch that
        // waits for them: with few processors the parser's is one of them.
        if (!inFlight_.front()->read.load(std::memory_order_acquire) && ReadOneHere())
            continue;
        HandOnFirst();
    }
    bytesInFlight_ += batch->input.size();
    inFlight_.push_back(std::move(batch));
    Batch &posted = *inFlight_.back();
    if (posted.targets.empty()) {
        posted.output.swap(posted.input); // nothing in it moves
        posted.read.store(true, std::memory_order_relaxed);
        return;
    }
    posted.offsets = &offsets_;
    StartReady();
}

// Gives the workers the batches waiting for them, first to last, as far as
// they have room.
void TextBatches::StartReady()
{
    unsigned running = 0;
    for (const std::unique_ptr<Batch> &batch : inFlight_) {
        if (batch->posted) {
            running += batch->read.load(std::memory_order_acquire) ? 0 : 1;
            continue;
        }
        if (batch->read.load(std::memory_order_relaxed))
            continue; // no text in it, or read on this thread
        if (running >= mostRunning_)
            return;
        batch->posted = true;
        pool_->Post(*batch);
        ++running;
    }
}

// Reads on this thread the last batch that waits for a worker; false when
// none waits.
bool TextBatches::ReadOneHere()
{
    for (auto batch = inFlight_.rbegin(); batch != inFlight_.rend(); ++batch) {
        if ((*batch)->posted || (*batch)->read.load(std::memory_order_relaxed))
            continue;
        (*batch)->Run(pool_->Threads());
        return true;
    }
    return false;
}

// Waits for the first batch in flight and hands its output on.
void TextBatches::HandOnFirst()
{
    std::unique_ptr<Batch> batch = std::move(inFlight_.front());
    inFlight_.pop_front();
    bool hasText = !batch->targets.empty();
    bytesInFlight_ -= batch->input.size() + (hasText ? 0 : batch->output.size());
    if (hasText && !batch->posted && !batch->read.load(std::memory_order_relaxed))
        batch->Run(pool_->Threads()); // no worker has begun it
    if (batch->posted)
        pool_->Wait(*batch);
    failed_ = true; // unless the output goes out whole
    if (batch->failure)
        std::rethrow_exception(batch->failure);
    if (!batch->output.empty())
        sink_(batch->output);
    failed_ = false;
    counts_.moved += batch->counts.moved;
    counts_.unmoved += batch->counts.unmoved;
    counts_.outOfRange += batch->counts.outOfRange;
    spare_.push_back(std::move(batch));
}

TextBatches::Batch &TextBatches::Current()
{
    if (!current_) {
        if (spare_.empty()) {
            current_ = std::make_unique<Batch>();
        } else {
            current_ = std::move(spare_.back());
            spare_.pop_back();
        }
        current_->Clear(gatheredTo_);
    }
    return *current_;
}

} // namespace orvella
