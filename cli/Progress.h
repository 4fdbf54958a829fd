// The progress line of a long run: "orvella-shift: 43 % (512 MB of 1.2 GB)"
// on standard error, rewritten in place, for a person watching a terminal.
// A run shorter than half a second never shows it; it is wiped before
// anything else is said and when the run ends.
#pragma once

#include "base/ProgressReport.h"

#include <chrono>
#include <cstdint>

namespace orvella::cli {

class ProgressLine {
public:
    /// A line for the bytes a run reads; one that is not `shown` does nothing.
    explicit ProgressLine(bool shown);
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
    bool counting_ = false;
    Clock::time_point nextDraw_;
    bool drawn_ = false;
};

} // namespace orvella::cli
