#include "anylayout/AnyLayout.h"

#include "anylayout/ByteSplicer.h"
#include "base/CommandError.h"
#include "numbers/CoordinateText.h"
#include "numbers/ExtendedFloat.h"
#include "files/HeldBytes.h"
#include "anylayout/TargetReader.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace orvella {

namespace {

// What becomes of the coordinates the reader finds and of the bytes it has
// read through: a rewriter writes them moved, a counter only reports them.
class Outcome : public CoordinateSink {
public:
    virtual ~Outcome() = default;
    /// No coordinate is still to come before `settled`; returns where the
    /// bytes still needed start.
    virtual std::uint64_t Settle(std::uint64_t settled) = 0;
    /// The document has ended after `end` bytes.
    virtual void Finish(std::uint64_t end) = 0;
    /// The coordinates found outside the degrees a position can have.
    virtual std::size_t OutOfRange() const { return 0; }
};

// Writes the document with every coordinate found moved by the offsets of
// the first latitude that fixes them. Until then, the coordinates found wait,
// and so do the document's bytes from the first of them on.
class Rewriter final : public Outcome {
public:
    /// Fixes its offsets in `offsets` when that holds none yet, and uses
    /// those it holds otherwise.
    Rewriter(UnwrittenBytes &bytes, ShiftAmount north, ShiftAmount east, AnyLayoutShifter::Sink sink,
        std::optional<ShiftOffsets> *offsets)
        : north_(north)
        , east_(east)
        , splicer_(bytes, std::move(sink))
        , offsets_(offsets ? *offsets : ownOffsets_)
    {
    }

    void Pair(const CoordinateField &longitude, const CoordinateField &latitude) override
    {
        // The latitude as read, before any shift, fixes the offsets for the whole document.
        if (!offsets_)
            offsets_ = DocumentOffsetsAt(latitude.value, north_, east_);
        if (IsOutOfDegrees(latitude.value, true) || IsOutOfDegrees(longitude.value, false))
            ++outOfRange_;
        // The fields go out in document order, which a mission point has latitude first.
        if (latitude.start < longitude.start) {
            Replace(latitude, true);
            Replace(longitude, false);
            return;
        }
        Replace(longitude, false);
        Replace(latitude, true);
    }

    void Value(const CoordinateField &field, bool latitude) override
    {
        if (latitude && !offsets_)
            offsets_ = DocumentOffsetsAt(field.value, north_, east_);
        if (IsOutOfDegrees(field.value, latitude))
            ++outOfRange_;
        Replace(field, latitude);
    }

    std::size_t OutOfRange() const override { return outOfRange_; }

    std::uint64_t Settle(std::uint64_t settled) override
    {
        if (!offsets_ && !waiting_.empty())
            settled = std::min(settled, waiting_.front().field.start);
        Flush(std::max(settled, splicer_.WrittenTo()));
        splicer_.Send();
        return splicer_.WrittenTo();
    }

    void Finish(std::uint64_t end) override
    {
        // A document without any latitude that fixes the offsets is moved as if at latitude 0.
        if (!offsets_ && !waiting_.empty())
            offsets_ = ComputeOffsets(0.0L, north_, east_);
        Flush(end);
        splicer_.Send();
    }

private:
    struct Waiting {
        CoordinateField field;
        bool latitude;
    };

    void Replace(const CoordinateField &field, bool latitude)
    {
        // A target is read once it has ended, so everything before a
        // coordinate in it is settled: with the offsets known and nothing
        // waiting, the document goes out at once.
        if (!offsets_) {
            waiting_.push_back({ field, latitude });
            return;
        }
        // The offsets have just been fixed: what waited for them goes first.
        while (!waiting_.empty()) {
            Waiting w = waiting_.front();
            waiting_.pop_front();
            Write(w.field, w.latitude);
        }
        Write(field, latitude);
    }

    // Writes the document up to the field, then its value moved. Needs the
    // offsets and an ExtendedMode.
    void Write(const CoordinateField &field, bool latitude)
    {
        long double value = field.value + (latitude ? offsets_->latitude : offsets_->longitude);
        if (!std::isfinite(value))
            throw CommandError(FailureKind::Overflow);
        splicer_.Replace(
            field.start, field.end, kMaxCoordinateText, [&](char *out) { return FormatCoordinate(value, out); });
    }

    // Writes the document up to `limit`, with the coordinates waiting before it.
    void Flush(std::uint64_t limit)
    {
        if (!waiting_.empty() && waiting_.front().field.start < limit) {
            ExtendedMode mode;
            while (!waiting_.empty() && waiting_.front().field.start < limit) {
                Waiting w = waiting_.front();
                waiting_.pop_front();
                Write(w.field, w.latitude);
            }
        }
        splicer_.CopyTo(limit);
    }

    ShiftAmount north_;
    ShiftAmount east_;
    ByteSplicer splicer_;
    std::optional<ShiftOffsets> ownOffsets_;
    std::optional<ShiftOffsets> &offsets_; // its own, or those shared with other documents
    // The coordinates found before the offsets are known, in the held bytes
    // past a few blocks: a document may hold millions of them before its
    // first latitude.
    HeldQueue<Waiting> waiting_;
    std::size_t outOfRange_ = 0;
};

// Reports where each coordinate found starts; needs no byte once it is read.
class Counter final : public Outcome {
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

} // namespace

// The parser's events go to the target reader; after each piece, what is
// settled goes to the outcome, and only the bytes it still needs are kept.
class AnyLayoutShifter::Impl final : public XmlEvents {
public:
    template <typename MakeOutcome>
    Impl(std::string documentName, std::size_t parserMemory, MakeOutcome makeOutcome)
        : outcome_(makeOutcome(bytes_))
        , reader_(bytes_, *outcome_)
        , feeder_(std::move(documentName), *this, parserMemory)
    {
    }

    void Feed(std::string_view bytes) { feeder_.Feed(bytes); }
    ShiftCounts Finish()
    {
        feeder_.Finish();
        outcome_->Finish(fed_);
        return Counts();
    }
    ShiftCounts Counts() const
    {
        ShiftCounts counts = reader_.Counts();
        counts.outOfRange = outcome_->OutOfRange();
        return counts;
    }
    std::uint64_t Settled() const { return reader_.OpenTarget().value_or(feeder_.ReadThrough()); }

private:
    void Arrived(std::string_view bytes) override
    {
        bytes_.Arrived(bytes);
        fed_ += bytes.size();
    }
    // Only a target's markup matters to the reader.
    void StartElement(std::string_view name, std::uint64_t end) override
    {
        reader_.StartElement(name, end);
        feeder_.ReportMarkup(reader_.OpenTarget().has_value());
    }
    void EndElement(std::uint64_t start, std::uint64_t end) override
    {
        reader_.EndElement(start, end);
        feeder_.ReportMarkup(reader_.OpenTarget().has_value());
    }
    void Markup(std::uint64_t start, std::uint64_t end) override { reader_.Markup(start, end); }
    void StartCdata() override { reader_.StartCdata(); }
    void Parsed() override { bytes_.Keep(outcome_->Settle(Settled())); }

    UnwrittenBytes bytes_;
    std::unique_ptr<Outcome> outcome_;
    TargetReader reader_;
    ExpatFeeder feeder_;
    std::uint64_t fed_ = 0;
};

AnyLayoutShifter::AnyLayoutShifter(std::string documentName, ShiftAmount north, ShiftAmount east, Sink sink,
    std::size_t parserMemory, std::optional<ShiftOffsets> *sharedOffsets)
    : impl_(std::make_unique<Impl>(std::move(documentName), parserMemory, [&](UnwrittenBytes &bytes) {
        return std::make_unique<Rewriter>(bytes, north, east, std::move(sink), sharedOffsets);
    }))
{
}

AnyLayoutShifter::AnyLayoutShifter(std::string documentName, MovedAt movedAt, std::size_t parserMemory)
    : impl_(std::make_unique<Impl>(std::move(documentName), parserMemory,
        [&](UnwrittenBytes &) { return std::make_unique<Counter>(std::move(movedAt)); }))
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
