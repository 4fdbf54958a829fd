// The line mode on every core from a regular file into a regular file, once
// the offsets are fixed: each worker reads its own range of the input at its
// offset, corrects the lines that start in it and writes them at their place
// in the output, into buffers that stay with that worker, so that no byte of
// the document passes through the reading thread or from one core's cache to
// another's. The ranges learn from the one before them only two small facts,
// in order: whether they start inside a block (which the last marker line
// before them says) and where their output starts (where the one before
// ended). The reading thread only hands out the ranges, and takes their
// counts and failures in document order. Into a save's new file, the disk
// takes the ranges as they are written. A line too long to be held stops
// it: the line mode then goes on from that line the way a pipe is read.
#pragma once

#include "base/LargeArray.h"
#include "base/WorkerPool.h"
#include "rules/ShiftCoordinates.h"
#include "stream/LineInput.h"
#include "stream/LineRuleCount.h"
#include "stream/ShiftStream.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace orvella {

class FlushBehind;

class FileChunks {
public:
    /// Whether the rest of `source` can be corrected so into `sink`: both
    /// regular files, read and written at offsets of their own.
    static bool Applies(const StreamSource &source, const StreamSink &sink);

    /// Reads on from where `source` stands, `carry` holding the unfinished
    /// line read already (it starts a line), and corrects with the offsets
    /// `document` fixed, into `sink` from where it stands.
    FileChunks(const StreamSource &source, LineInput &input, const LargeArray<char> &carry,
        const TupleShifter &document, const StreamSink &sink, WorkerPool &workers, LineRuleCoverage &coverage);
    /// Takes back the ranges still in flight when a failure leaves early.
    ~FileChunks();
    FileChunks(const FileChunks &) = delete;
    FileChunks &operator=(const FileChunks &) = delete;

    /// Corrects the document to its end, or to the line too long to be held
    /// that it meets first; adds to `counts` what it moved. Returns true at
    /// the end. Otherwise the input and output stand just before that line
    /// (at `carry`, when it is the carry's), and the line mode goes on from
    /// there inside a block when ResumesInBlock().
    bool Correct(ShiftCounts &counts);
    /// After Correct returned false: whether the line mode goes on inside a block.
    bool ResumesInBlock() const { return resumeInBlock_; }
    /// After Correct returned false: whether the carry still comes first.
    bool ResumesWithCarry() const { return resumeWithCarry_; }

    struct Chain;
    struct Range;
    struct Buffers;

private:
    void Post();
    void Abandon();
    void FinishFlushing();
    void EndAt(std::uint64_t inputAt, std::uint64_t outputEnd);

    const StreamSource &source_;
    LineInput &input_;
    const LargeArray<char> &carry_;
    const TupleShifter &document_;
    int out_;
    WorkerPool &workers_;
    LineRuleCoverage &coverage_;
    std::uint64_t inputAt_; // where the next range starts in the input
    std::uint64_t inputSize_; // the input's size when last asked
    std::uint64_t outputStart_; // where the output stands at the start
    std::size_t rangeSize_;
    std::unique_ptr<Chain> chain_;
    std::unique_ptr<FlushBehind> flush_; // while a save's new file is written
    std::vector<std::unique_ptr<Buffers>> buffers_; // one set for each thread of the pool
    std::deque<std::unique_ptr<Range>> inFlight_; // in document order
    std::vector<std::unique_ptr<Range>> spare_;
    std::size_t posted_ = 0;
    bool reachedEnd_ = false;
    bool resumeInBlock_ = false;
    bool resumeWithCarry_ = false;
};

} // namespace orvella
