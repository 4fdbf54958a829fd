#include "anylayout/AnyLayout.h"

#include "anylayout/ByteSplicer.h"
#include "anylayout/CoordinateWriter.h"
#include "anylayout/TargetReader.h"
#include "anylayout/TextBatches.h"
#include "anylayout/TextReader.h"
#include "base/WorkerPool.h"

#include <algorithm>
#include <optional>

namespace orvella {

namespace {

// Reports where each coordinate found starts; needs no byte once it is read.
class Counter final : public CoordinateOutcome {
public:
    explicit Counter(AnyLayoutShifter::MovedAt movedAt)
        : movedAt_(std::move(movedAt))
    {
    }

    void Pair(const CoordinateField &longitude, const CoordinateField &latitude) override
    {
        movedAt_(std::min(longitude.start, latitude.start));
    }
    void Value(const CoordinateField &field, bool) override { movedAt_(field.start); }
    std::uint64_t Settle(std::uint64_t settled) override
    {
        settled_ = std::max(settled_, settled);
        return settled_;
    }
    void Finish(std::uint64_t) override { }

private:
    AnyLayoutShifter::MovedAt movedAt_;
    std::uint64_t settled_ = 0;
};

ShiftCounts &operator+=(ShiftCounts &sum, const ShiftCounts &more)
{
    sum.moved += more.moved;
    sum.unmoved += more.unmoved;
    sum.outOfRange += more.outOfRange;
    return sum;
}

} // namespace

// The parser's events go to the target reader, and the targets it finds to
// the text reader; after each piece, what is settled goes to the outcome,
// and only the bytes it still needs are kept. A rewriter with workers to
// spare hands whole texts to TextBatches once the offsets are known, and
// reads only texts too long for a batch on this thread.
class AnyLayoutShifter::Impl final : public XmlEvents, public FoundTargets {
public:
    /// A rewriter whose output goes to `sink`.
    Impl(std::string documentName, std::size_t parserMemory, ShiftAmount north, ShiftAmount east, Sink sink,
        std::optional<ShiftOffsets> *sharedOffsets)
        : sink_(std::move(sink))
        , outcome_(std::make_unique<CoordinateWriter>(
              bytes_, north, east, [this](std::string_view out) { sink_(out); }, sharedOffsets))
        , writer_(static_cast<CoordinateWriter *>(outcome_.get()))
        , finder_(bytes_, *this)
        , reader_(bytes_, *outcome_)
        , feeder_(std::move(documentName), *this, parserMemory)
        , mayBatch_(WorkerCount() >= 2)
    {
    }
    /// A counter.
    Impl(std::string documentName, std::size_t parserMemory, MovedAt movedAt)
        : outcome_(std::make_unique<Counter>(std::move(movedAt)))
        , finder_(bytes_, *this)
        , reader_(bytes_, *outcome_)
        , feeder_(std::move(documentName), *this, parserMemory)
    {
    }

    void Feed(std::string_view bytes)
    {
        TextsFirst([&] { feeder_.Feed(bytes); });
    }
    ShiftCounts Finish()
    {
        TextsFirst([&] {
            feeder_.Finish();
            if (batches_)
                StopBatching();
            outcome_->Finish(fed_);
        });
        return Counts();
    }
    ShiftCounts Counts() const
    {
        ShiftCounts counts = finder_.Counts();
        counts += reader_.Counts();
        counts += batched_;
        if (batches_)
            counts += batches_->Counts();
        counts.outOfRange += outcome_->OutOfRange();
        return counts;
    }
    std::uint64_t Settled() const { return finder_.OpenTarget().value_or(feeder_.ReadThrough()); }

private:
    void Arrived(std::string_view bytes) override
    {
        bytes_.Arrived(bytes);
        fed_ += bytes.size();
    }
    // Only a target's markup matters to the finder.
    void StartElement(std::string_view name, std::uint64_t end) override
    {
        finder_.StartElement(name, end);
        feeder_.ReportMarkup(finder_.OpenTarget().has_value());
    }
    void EndElement(std::uint64_t start, std::uint64_t end) override
    {
        finder_.EndElement(start, end);
        feeder_.ReportMarkup(finder_.OpenTarget().has_value());
    }
    void Markup(std::uint64_t start, std::uint64_t end) override { finder_.Markup(start, end); }
    void StartCdata() override { finder_.StartCdata(); }
    void Parsed() override;
    void Found(KmlTarget target, TextSpan content, HeldQueue<TextSpan> &islands) override;

    void StartBatching();
    void StopBatching();
    // Runs `work`; a failure there gives way to that of a text before it.
    template <typename Work> void TextsFirst(Work work)
    {
        try {
            work();
        } catch (...) {
            if (batches_ && !batches_->Failed())
                batches_->RaiseFirstTextFailure();
            throw;
        }
    }

    Sink sink_;
    UnwrittenBytes bytes_;
    std::unique_ptr<CoordinateOutcome> outcome_;
    CoordinateWriter *writer_ = nullptr; // the outcome of a rewriter
    TargetReader finder_;
    TextReader reader_; // the texts read on this thread
    ExpatFeeder feeder_;
    std::uint64_t fed_ = 0;
    bool mayBatch_ = false;
    std::shared_ptr<WorkerPool> pool_;
    std::unique_ptr<TextBatches> batches_;
    ShiftCounts batched_; // the counts of the batches that have ended
};

void AnyLayoutShifter::Impl::Parsed()
{
    std::uint64_t settled = Settled();
    if (batches_) {
        batches_->Gather(bytes_, settled);
        batches_->HandOn();
        bytes_.Keep(settled);
        return;
    }
    bytes_.Keep(outcome_->Settle(settled));
    if (mayBatch_ && writer_->Offsets())
        StartBatching();
}

void AnyLayoutShifter::Impl::Found(KmlTarget target, TextSpan content, HeldQueue<TextSpan> &islands)
{
    if (batches_ && batches_->Fits(content)) {
        batches_->Add(bytes_, target, content, islands);
        return;
    }
    // A text too long for a batch streams through this thread, after
    // everything before it.
    if (batches_)
        StopBatching();
    reader_.Read(target, content, [&islands](TextSpan &next) {
        if (islands.empty())
            return false;
        next = islands.front();
        islands.pop_front();
        return true;
    });
}

// From the bytes written so far on, the workers take the texts.
void AnyLayoutShifter::Impl::StartBatching()
{
    if (!pool_)
        pool_ = WorkerPool::Shared();
    if (pool_->Threads() == 0) {
        mayBatch_ = false; // no thread could start: this one does it all anyway
        return;
    }
    batches_ = std::make_unique<TextBatches>(pool_, *writer_->Offsets(), sink_, writer_->WrittenTo());
}

// Hands on everything gathered; this thread writes from there on, until the
// next piece has been parsed.
void AnyLayoutShifter::Impl::StopBatching()
{
    batches_->Drain();
    batched_ += batches_->Counts();
    writer_->SkipTo(batches_->GatheredTo());
    batches_.reset();
}

AnyLayoutShifter::AnyLayoutShifter(std::string documentName, ShiftAmount north, ShiftAmount east, Sink sink,
    std::size_t parserMemory, std::optional<ShiftOffsets> *sharedOffsets)
    : impl_(std::make_unique<Impl>(std::move(documentName), parserMemory, north, east, std::move(sink), sharedOffsets))
{
}

AnyLayoutShifter::AnyLayoutShifter(std::string documentName, MovedAt movedAt, std::size_t parserMemory)
    : impl_(std::make_unique<Impl>(std::move(documentName), parserMemory, std::move(movedAt)))
{
}

AnyLayoutShifter::~AnyLayoutShifter() = default;

void AnyLayoutShifter::Feed(std::string_view bytes)
{
    impl_->Feed(bytes);
}

ShiftCounts AnyLayoutShifter::Finish()
{
    return impl_->Finish();
}

ShiftCounts AnyLayoutShifter::Counts() const
{
    return impl_->Counts();
}

std::uint64_t AnyLayoutShifter::Settled() const
{
    return impl_->Settled();
}

ShiftCounts ShiftAnyLayout(std::string_view document, std::string_view documentName, ShiftAmount north,
    ShiftAmount east, DocumentBytes &out, const Progress &progress)
{
    // Pieces small enough to report often, large enough to cost nothing.
    constexpr std::size_t kReportPiece = std::size_t { 4 } << 20;
    out.clear();
    // The output is about as long as the document; a little room for
    // coordinates written longer than they were saves a copy.
    out.reserve(document.size() + document.size() / 4 + 4096);
    try {
        AnyLayoutShifter shifter(std::string(documentName), north, east,
            [&out](std::string_view bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); });
        for (std::size_t done = 0; done < document.size();) {
            std::size_t piece = std::min(kReportPiece, document.size() - done);
            shifter.Feed(document.substr(done, piece));
            done += piece;
            ReportProgress(progress, done, document.size());
        }
        ShiftCounts counts = shifter.Finish();
        ReportProgress(progress, document.size(), document.size());
        return counts;
    } catch (...) {
        out.clear();
        throw;
    }
}

} // namespace orvella
