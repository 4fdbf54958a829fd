#include "anylayout/CoordinateWriter.h"

#include "base/CommandError.h"
#include "numbers/CoordinateText.h"
#include "base/ExtendedFloat.h"

#include <algorithm>
#include <cmath>

namespace orvella {

CoordinateWriter::CoordinateWriter(UnwrittenBytes &bytes, ShiftAmount north, ShiftAmount east, ByteSplicer::Sink sink,
    std::optional<ShiftOffsets> *offsets)
    : north_(north)
    , east_(east)
    , splicer_(bytes, std::move(sink))
    , offsets_(offsets ? *offsets : ownOffsets_)
{
}

CoordinateWriter::CoordinateWriter(
    UnwrittenBytes &bytes, const ShiftOffsets &offsets, ByteSplicer::Sink sink, std::uint64_t from, std::size_t block)
    : splicer_(bytes, std::move(sink), from, block)
    , ownOffsets_(offsets)
    , offsets_(ownOffsets_)
{
}

void CoordinateWriter::Pair(const CoordinateField &longitude, const CoordinateField &latitude)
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

void CoordinateWriter::Value(const CoordinateField &field, bool latitude)
{
    if (latitude && !offsets_)
        offsets_ = DocumentOffsetsAt(field.value, north_, east_);
    if (IsOutOfDegrees(field.value, latitude))
        ++outOfRange_;
    Replace(field, latitude);
}

std::uint64_t CoordinateWriter::Settle(std::uint64_t settled)
{
    if (!offsets_ && !waiting_.empty())
        settled = std::min(settled, waiting_.front().field.start);
    Flush(std::max(settled, splicer_.WrittenTo()));
    splicer_.Send();
    return splicer_.WrittenTo();
}

void CoordinateWriter::Finish(std::uint64_t end)
{
    // A document without any latitude that fixes the offsets is moved as if at latitude 0.
    if (!offsets_ && !waiting_.empty())
        offsets_ = ComputeOffsets(0.0L, north_, east_);
    Flush(end);
    splicer_.Send();
}

void CoordinateWriter::Replace(const CoordinateField &field, bool latitude)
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
void CoordinateWriter::Write(const CoordinateField &field, bool latitude)
{
    long double value = field.value + (latitude ? offsets_->latitude : offsets_->longitude);
    if (!std::isfinite(value))
        throw CommandError(FailureKind::Overflow);
    splicer_.Replace(
        field.start, field.end, kMaxCoordinateText, [&](char *out) { return FormatCoordinate(value, out); });
}

// Writes the document up to `limit`, with the coordinates waiting before it.
void CoordinateWriter::Flush(std::uint64_t limit)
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

} // namespace orvella
