// The line mode on every core, once the offsets are fixed, where FileChunks
// cannot go (a pipe at either end, a KMZ entry, a line too long for a
// range): the reading thread reads the rest of the document in chunks of
// whole lines, follows the blocks through them by their markers alone (so
// that each chunk knows whether it starts inside one), and writes the
// corrected chunks in order, while the workers correct them. Failures
// surface in document order, as a reading from start to end would meet them.
// A long line of a block is corrected on the reading thread, after the
// chunks before it are written; one outside a block goes out in the chunks
// that read it.
#pragma once

#include "base/LargeArray.h"
#include "rules/ShiftCoordinates.h"
#include "stream/LineInput.h"
#include "stream/LineRuleCount.h"
#include "stream/StreamIo.h"
#include "base/WorkerPool.h"

#include <deque>
#include <exception>
#include <memory>
#include <vector>

namespace orvella {

/// A run of whole lines of the document, corrected on its own.
struct LineChunk final : PoolTask {
    LargeArray<char> text; // whole lines; at the document's end the last may have no break
    // The text may start with the part of a long line outside a block, which
    // goes out as it is; the lines follow from `linesFrom`.
    std::size_t passed = 0;
    bool passedEnds = false;
    std::size_t linesFrom = 0;
    bool inBlock = false; // at `linesFrom`
    LargeArray<char> out;
    ShiftCounts counts;
    const TupleShifter *document = nullptr; // the offsets, fixed
    std::exception_ptr failure; // set before it is posted: a reading that failed

    void Run(unsigned) override;
};

class ChunkedLines {
public:
    /// Reads on from `input`, `carry` holding the unfinished line read
    /// already, and corrects with the offsets `document` fixed.
    ChunkedLines(LineInput &input, LargeArray<char> carry, const TupleShifter &document, StreamWriter &writer,
        WorkerPool &workers, LineRuleCoverage &coverage);
    /// Takes back the chunks still in flight when a failure leaves early: the
    /// pool is the process's, so they must not outlive this.
    ~ChunkedLines();
    ChunkedLines(const ChunkedLines &) = delete;
    ChunkedLines &operator=(const ChunkedLines &) = delete;

    /// Corrects the rest of the document and writes it; adds to `counts`
    /// what it moved.
    void Correct(ShiftCounts &counts);

private:
    bool StartsLongLine() const;
    void CorrectLongLineOfBlock(ShiftCounts &counts);
    std::unique_ptr<LineChunk> NextChunk();
    void CutChunk(LineChunk &chunk);
    void WriteFirst(ShiftCounts &counts);

    LineInput &input_;
    LargeArray<char> carry_; // the unfinished last line, which starts the next chunk
    const TupleShifter &document_;
    StreamWriter &writer_;
    WorkerPool &workers_;
    LineRuleCoverage &coverage_;
    std::deque<std::unique_ptr<LineChunk>> inFlight_; // in document order
    std::vector<std::unique_ptr<LineChunk>> spare_;
    bool inBlock_;
    bool passing_ = false; // the text continues a long line outside a block
    bool readAll_ = false;
    std::size_t longLine_; // the long-line limit
};

} // namespace orvella
