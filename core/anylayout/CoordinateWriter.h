// Writing the moved coordinates: the any-layout correction's coordinates go
// out moved by the offsets of the first latitude that fixes them, with every
// other byte of the document as it came. Until the offsets are known the
// coordinates found wait, and so do the document's bytes from the first of
// them on. The same writer serves the parser's thread and each worker that
// writes a batch of whole texts (with offsets known from the start).
#pragma once

#include "anylayout/ByteSplicer.h"
#include "anylayout/TextReader.h"
#include "files/HeldBytes.h"
#include "rules/ShiftCoordinates.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace orvella {

/// What becomes of the coordinates a reader finds and of the bytes it has
/// read through: a writer writes them moved, a counter only reports them.
class CoordinateOutcome : public CoordinateSink {
public:
    virtual ~CoordinateOutcome() = default;
    /// No coordinate is still to come before `settled`; returns where the
    /// bytes still needed start.
    virtual std::uint64_t Settle(std::uint64_t settled) = 0;
    /// The document has ended after `end` bytes.
    virtual void Finish(std::uint64_t end) = 0;
    /// The coordinates found outside the degrees a position can have.
    virtual std::size_t OutOfRange() const { return 0; }
};

class CoordinateWriter final : public CoordinateOutcome {
public:
    /// Writes the document from its start to `sink`; fixes its offsets in
    /// `offsets` when that holds none yet, and uses those it holds otherwise.
    CoordinateWriter(UnwrittenBytes &bytes, ShiftAmount north, ShiftAmount east, ByteSplicer::Sink sink,
        std::optional<ShiftOffsets> *offsets);
    /// Writes the document from `from` on, moved by `offsets`, in blocks of
    /// `block` bytes.
    CoordinateWriter(UnwrittenBytes &bytes, const ShiftOffsets &offsets, ByteSplicer::Sink sink, std::uint64_t from,
        std::size_t block);

    void Pair(const CoordinateField &longitude, const CoordinateField &latitude) override;
    void Value(const CoordinateField &field, bool latitude) override;
    std::size_t OutOfRange() const override { return outOfRange_; }
    std::uint64_t Settle(std::uint64_t settled) override;
    void Finish(std::uint64_t end) override;

    /// The offsets, once they are fixed and no coordinate waits for them.
    const ShiftOffsets *Offsets() const { return offsets_ && waiting_.empty() ? &*offsets_ : nullptr; }
    /// Where the bytes not yet written start.
    std::uint64_t WrittenTo() const { return splicer_.WrittenTo(); }
    /// Goes on from `position`, the bytes before it written elsewhere; what
    /// this writer wrote before has gone to the sink.
    void SkipTo(std::uint64_t position) { splicer_.SkipTo(position); }

private:
    struct Waiting {
        CoordinateField field;
        bool latitude;
    };

    void Replace(const CoordinateField &field, bool latitude);
    void Write(const CoordinateField &field, bool latitude);
    void Flush(std::uint64_t limit);

    ShiftAmount north_ {};
    ShiftAmount east_ {};
    ByteSplicer splicer_;
    std::optional<ShiftOffsets> ownOffsets_;
    std::optional<ShiftOffsets> &offsets_; // its own, or those shared with other documents
    // The coordinates found before the offsets are known, in the held bytes
    // past a few blocks: a document may hold millions of them before its
    // first latitude.
    HeldQueue<Waiting> waiting_;
    std::size_t outOfRange_ = 0;
};

} // namespace orvella
