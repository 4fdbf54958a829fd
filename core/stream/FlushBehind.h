// Has the disk take a save's new file while the line mode's ranges are still
// being corrected, on a thread of its own, so that the save's flush at the
// end finds little left to write. Starting the disk on each range as it is
// written (StartWritingBehind) is not enough where the disk is a virtual
// machine's: its host takes the writes into a cache of its own and writes
// them out only when flushed. One flush runs at a time, each taking all that
// came before it. A flush that fails fails the save: the save's own flush of
// the same file need not report that failure again.
#pragma once

#include "platform/Processors.h"

#include <cstdint>
#include <optional>

namespace orvella {

class FlushBehind {
public:
    /// Starts the thread that flushes `fd`; with no thread to be had, the
    /// save's own flush at the end does it all.
    explicit FlushBehind(int fd);
    ~FlushBehind();
    FlushBehind(const FlushBehind &) = delete;
    FlushBehind &operator=(const FlushBehind &) = delete;

    /// Counts `size` more bytes written, and has them flushed once enough
    /// have come since the last flush was asked for.
    void Written(std::uint64_t size);
    /// Ends the thread once its flush under way is done; false when a flush failed.
    bool Stop();

private:
    void Run();

    int fd_;
    WorkerMutex mutex_;
    WorkerCondition changed_;
    std::uint64_t written_ = 0;
    std::uint64_t asked_ = 0; // written when the last flush was asked for
    std::uint64_t flushing_ = 0; // asked when the last flush began
    bool stopping_ = false;
    bool failed_ = false;
    std::optional<WorkerThread> thread_;
};

} // namespace orvella
