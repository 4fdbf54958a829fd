// How long work tells its caller how far it has come, so that a window can
// show it and stay drawn meanwhile. The callback runs on the working thread,
// between two steps of the work; it may throw to stop the work.
#pragma once

#include <cstdint>
#include <functional>

namespace orvella {

/// Called now and then with how much of `total` is done; `done` never goes
/// back and ends at `total`. Units are the caller's to know (bytes, lines);
/// a `total` of 0 is one not known beforehand (a pipe's bytes).
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

/// Reports `done` of `total` when there is a callback to report to.
inline void ReportProgress(const Progress &progress, std::uint64_t done, std::uint64_t total)
{
    if (progress)
        progress(done, total);
}

} // namespace orvella
