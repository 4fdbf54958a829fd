// Reading whole texts on the workers. Once the offsets are known, every
// coordinate text can be read, moved and written on its own: the parser's
// thread gathers the document's bytes into batches of about a fixed size,
// each with the targets whose texts lie whole in it; the threads of the
// shared pool each read and write one batch (TextReader and CoordinateWriter,
// as the parser's thread would); and the parser's thread hands the outputs to
// the sink in document order. The bytes in flight are bounded, so that memory
// stays flat whatever the document's size. A failure in a text is raised when
// its batch's turn comes, and a failure elsewhere (the parser's, at a later
// byte) gives way to that of a text gathered before it: the first failure in
// the document is the one reported, as when one thread reads everything.
#pragma once

#include "anylayout/ByteSplicer.h"
#include "anylayout/TextReader.h"
#include "files/HeldBytes.h"
#include "base/WorkerPool.h"
#include "rules/KmlTargets.h"
#include "rules/ShiftCoordinates.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace orvella {

class TextBatches {
public:
    /// Batches of the document from `from` on, moved by `offsets`, read on
    /// `pool`; their output goes to `sink`, which must outlive them.
    TextBatches(std::shared_ptr<WorkerPool> pool, const ShiftOffsets &offsets, const ByteSplicer::Sink &sink,
        std::uint64_t from);
    /// Takes back the batches not yet read, and waits for those being read.
    ~TextBatches();
    TextBatches(const TextBatches &) = delete;
    TextBatches &operator=(const TextBatches &) = delete;

    /// Where the bytes not yet gathered start.
    std::uint64_t GatheredTo() const { return gatheredTo_; }
    /// Whether a target whose content spans `content` may go into a batch;
    /// a longer one is read where the document's bytes wait, as it streams.
    bool Fits(TextSpan content) const { return content.end - content.start <= largestText_; }
    /// Gathers the document's bytes up to `end`, which `bytes` holds.
    void Gather(UnwrittenBytes &bytes, std::uint64_t end);
    /// Gathers a target that may be read, with its bytes from `bytes` and
    /// its islands, which it takes from `islands`.
    void Add(UnwrittenBytes &bytes, KmlTarget target, TextSpan content, HeldQueue<TextSpan> &islands);
    /// Hands the outputs of the batches read so far to the sink, in order.
    /// Throws the failure of a text, or what the sink throws.
    void HandOn();
    /// Reads everything gathered and hands all of it to the sink; throws as HandOn.
    void Drain();
    /// The counts of the texts whose output has been handed on.
    ShiftCounts Counts() const { return counts_; }
    /// Whether a failure has come out of the batches (a text's or the sink's).
    bool Failed() const { return failed_; }
    /// After a failure at a later byte than anything gathered: throws the
    /// failure of the first text gathered that failed, if one did.
    void RaiseFirstTextFailure();

private:
    struct Batch;

    void Append(UnwrittenBytes &bytes, std::uint64_t end);
    void Post();
    void StartReady();
    bool ReadOneHere();
    void HandOnFirst();
    Batch &Current();

    std::shared_ptr<WorkerPool> pool_;
    ShiftOffsets offsets_;
    const ByteSplicer::Sink &sink_;
    std::uint64_t gatheredTo_;
    const std::size_t batchSize_;
    const std::size_t largestText_;
    const unsigned mostRunning_;
    const std::size_t mostInFlight_;
    std::unique_ptr<Batch> current_; // being gathered
    std::deque<std::unique_ptr<Batch>> inFlight_; // posted, in document order
    std::size_t bytesInFlight_ = 0;
    std::vector<std::unique_ptr<Batch>> spare_; // handed on, their buffers kept for the next
    ShiftCounts counts_;
    bool failed_ = false;
};

} // namespace orvella
