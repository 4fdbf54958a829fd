// The two ends of a streamed correction, shared by both modes: the reading
// of a source in pieces, counted for its progress, and the writing of the
// corrected text in order, which may be held back until a coordinate has
// moved. Held output is written here and nowhere else.
#pragma once

#include "files/HeldBytes.h"
#include "stream/ShiftStream.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvella {

/// Read and corrected this much at a time: large enough that system calls
/// and hand-overs between threads cost nothing next to the correction, small
/// enough that the pieces in flight stay in the cache.
inline constexpr std::size_t kStreamPiece = std::size_t { 1 } << 16;

/// One piece of what `source` delivers; 0 at its end.
std::size_t ReadFrom(const StreamSource &source, char *buffer, std::size_t size);

/// The bytes read from a source, reported to its progress callback.
class ReadCount {
public:
    explicit ReadCount(const StreamSource &source)
        : source_(source)
    {
    }
    /// Counts `size` more bytes read.
    void Add(std::size_t size)
    {
        read_ += size;
        ReportProgress(source_.progress, read_, source_.size);
    }

private:
    const StreamSource &source_;
    std::uint64_t read_ = 0;
};

/// Writes the corrected text in order and, into a descriptor, starts the
/// disk on it as it goes. A descriptor that is no file (a pipe, a terminal)
/// simply takes no advice.
class StreamWriter {
public:
    explicit StreamWriter(const StreamSink &sink)
        : sink_(sink)
        , fd_(sink.fd)
    {
    }
    /// Writes `size` bytes at `data`; throws CommandError with the write text.
    void Write(const char *data, std::size_t size);

private:
    const StreamSink &sink_;
    int fd_;
    std::uint64_t written_ = 0;
    std::uint64_t started_ = 0;
};

/// The output of a document that may be held back: while holding, what is
/// written waits in HeldBytes (memory, then a spool file); once holding has
/// stopped, what waited goes out before the next bytes, or at Flush.
class HeldOutput {
public:
    HeldOutput(StreamWriter &writer, bool hold)
        : writer_(writer)
        , hold_(hold)
    {
    }
    /// Writes `bytes` after what is held, or holds them too while holding.
    void Write(std::string_view bytes);
    /// True while what is written is held.
    bool Holding() const { return hold_; }
    /// Lets what is held, and what follows, go out from the next write on.
    void StopHolding() { hold_ = false; }
    /// Writes what is held, unless it is still held.
    void Flush();

private:
    StreamWriter &writer_;
    bool hold_;
    HeldBytes held_;
};

} // namespace orvella
