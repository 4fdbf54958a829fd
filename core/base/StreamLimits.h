// The sizes at which the streamed corrections change their way of working: a
// line long enough to be passed on or spilled instead of held, bytes that
// wait in memory before they go to a temporary file, the blocks deflated on
// each core. The defaults suit documents of any size; a test makes them small
// so that a few megabytes cross every one of them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvella {

struct StreamLimits {
    /// A line longer than this is no marker and, outside a block, no tuple
    /// line: the line mode passes it on as it is read, or, inside a block,
    /// holds it as HeldBytes does instead of in memory.
    std::size_t longLine = std::size_t { 64 } << 10;
    /// Past this many bytes, HeldBytes moves what it holds to a temporary file.
    std::size_t heldInMemory = std::size_t { 1 } << 20;
    /// The bytes each core deflates at a time.
    std::size_t deflateBlock = std::size_t { 512 } << 10;
    /// A tuple of a coordinates text longer than this is read as it goes by,
    /// keeping only what tells whether it is a coordinate, instead of whole.
    std::size_t longTuple = std::size_t { 64 } << 10;
    /// The document's bytes the any-layout mode hands a worker at a time,
    /// once the offsets are known; a target longer than four of them is read
    /// on the parser's thread, as it streams.
    std::size_t textBatch = std::size_t { 256 } << 10;
    /// At most the bytes read or copied at a time where the size of a piece
    /// changes no result: an archive's unchanged parts (1 MiB at a time), the
    /// count of what only the any-layout rules would move (64 KiB); the line
    /// mode's stream reads each of its 64 KiB pieces in parts of this size,
    /// a piece still ending where one read of it would. A small one saves a
    /// run on a few KiB the cost of buffers made for megabytes, and puts
    /// piece ends inside it.
    std::size_t readPiece = SIZE_MAX;
};

/// The limits in force: the defaults, unless a test has set others.
const StreamLimits &CurrentStreamLimits();

/// Puts other limits in force for as long as it lives; for tests only, set
/// while no stream runs.
class ScopedStreamLimits {
public:
    explicit ScopedStreamLimits(const StreamLimits &limits);
    ~ScopedStreamLimits();
    ScopedStreamLimits(const ScopedStreamLimits &) = delete;
    ScopedStreamLimits &operator=(const ScopedStreamLimits &) = delete;

private:
    StreamLimits saved_;
};

} // namespace orvella
