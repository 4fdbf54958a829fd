// Runs a built program as a user would: in a folder of the test's choosing,
// with the environment it names, standard input from bytes, and standard
// output and error captured, so that a test sees exactly what it printed.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvella::test {

struct ProgramRun {
    std::vector<std::string> argv; ///< the program first
    std::string folder = "."; ///< the working folder
    std::vector<std::string> environment = { "LC_ALL=C" }; ///< the whole environment, NAME=VALUE
    std::string input = {}; ///< standard input
    /// Runs in the child just before the program starts (drop rights, lower
    /// limits, point standard output elsewhere); false ends the child with 125.
    std::function<bool()> beforeStart = {};
};

struct ProgramOutcome {
    int status; ///< the exit status, or 128 plus the signal that ended it
    std::string out, err;
};

class RunningProgram {
public:
    explicit RunningProgram(const ProgramRun &run);
    ~RunningProgram();
    RunningProgram(const RunningProgram &) = delete;
    RunningProgram &operator=(const RunningProgram &) = delete;

    pid_t Pid() const { return pid_; }
    /// Waits for the end; what went to standard output and error.
    ProgramOutcome Finish();

private:
    pid_t pid_ = -1;
    int outFd_ = -1, errFd_ = -1;
};

ProgramOutcome RunProgram(const ProgramRun &run);

/// Everything that can still be read from `fd` (to its end, or to what is
/// waiting when it does not block).
std::string ReadAll(int fd);

} // namespace orvella::test
