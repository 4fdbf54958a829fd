// The progress line of a long run: "orvella-shift: 43 % (512 MB of 1.2 GB)"
// on standard error, rewritten in place, for a person watching a terminal.
// A run shorter than half a second never shows it; it is wiped before
// anything else is said and when the run ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace orvella::cli {

class ProgressLine {
public:
    /// A line for reading `total` bytes (0 when the size is not known); one
    /// that is not `shown` does nothing.
    ProgressLine(bool shown, std::uint64_t total);
    ~ProgressLine() { Clear(); }
    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;

    /// Counts `bytes` more read, and redraws the line when it is time to.
    void Read(std::uint64_t bytes);
    /// Read as a callback, for a reader that reports its pieces.
    auto OnRead()
    {
        return [this](std::size_t bytes) { Read(bytes); };
    }
    /// Starts over for the second reading of the line mode, which counts
    /// the coordinates it left, and says so on the line.
    void StartCounting();
    /// Wipes the line, so that the terminal's next text starts a clean line.
    void Clear();

private:
    using Clock = std::chrono::steady_clock;
    bool shown_;
    std::uint64_t total_;
    std::uint64_t read_ = 0;
    bool counting_ = false;
    Clock::time_point nextDraw_;
    bool drawn_ = false;
};

} // namespace orvella::cli
