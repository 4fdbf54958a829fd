// The progress line of a long run: "orvella-shift: 43 % (512 MB of 1.2 GB)"
// on standard error, rewritten in place, for a person watching a terminal.
// A run shorter than half a second never shows it; it is wiped before
// anything else is said and when the run ends. A batch of files shows one
// line for all of them ("3 of 40 files, 43 % (512 MB of 1.2 GB)"), which the
// files corrected at once on their own threads report to.
#pragma once

#include "base/ProgressReport.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace orvella::cli {

/// The progress line of a batch: the files done and the bytes read over all.
class BatchProgress {
public:
    /// A line for files of `sizes` bytes (0 where unknown); one that is not
    /// `shown` does nothing.
    BatchProgress(bool shown, const std::vector<std::uint64_t> &sizes);
    ~BatchProgress() { Clear(); }
    BatchProgress(const BatchProgress &) = delete;
    BatchProgress &operator=(const BatchProgress &) = delete;

    /// Takes the bytes file `file` has read so far, from any thread.
    void Show(std::size_t file, std::uint64_t done);
    /// Redraws the line when it is time to, with what the files reported:
    /// while they all wait for their input, the line still shows.
    void Redraw();
    /// File `file` is done, read or not.
    void Finished(std::size_t file);
    /// Wipes the line, and keeps it away while `print` writes its text.
    template <class Print> void Between(Print print)
    {
        std::lock_guard lock(mutex_);
        ClearLocked();
        print();
    }
    void Clear()
    {
        std::lock_guard lock(mutex_);
        ClearLocked();
    }

private:
    using Clock = std::chrono::steady_clock;
    void ClearLocked();
    bool shown_;
    std::vector<std::uint64_t> sizes_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> done_;
    std::atomic<std::size_t> finished_ { 0 };
    std::uint64_t total_ = 0;
    std::mutex mutex_;
    Clock::time_point nextDraw_;
    bool drawn_ = false;
};

class ProgressLine {
public:
    /// A line for the bytes a run reads; one that is not `shown` does nothing.
    explicit ProgressLine(bool shown);
    /// The part of a batch's line that file `file` reports to.
    ProgressLine(BatchProgress &batch, std::size_t file)
        : shown_(false)
        , batch_(&batch)
        , file_(file)
    {
    }
    ~ProgressLine() { Clear(); }
    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;

    /// Takes `done` of `total` bytes (0 when the size is not known) and
    /// redraws the line when it is time to.
    void Show(std::uint64_t done, std::uint64_t total);
    /// Show as the core's progress callback.
    Progress Callback()
    {
        return [this](std::uint64_t done, std::uint64_t total) { Show(done, total); };
    }
    /// Says on the line that what is read now is the second reading of the
    /// line mode, which counts the coordinates it left.
    void StartCounting() { counting_ = true; }
    /// Wipes the line, so that the terminal's next text starts a clean line.
    void Clear();

private:
    using Clock = std::chrono::steady_clock;
    bool shown_;
    BatchProgress *batch_ = nullptr;
    std::size_t file_ = 0;
    bool counting_ = false;
    Clock::time_point nextDraw_;
    bool drawn_ = false;
};

} // namespace orvella::cli
