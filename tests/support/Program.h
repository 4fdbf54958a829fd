// Runs a built program as a user would: in a folder of the test's choosing,
// with the environment it names, standard input from bytes, and standard
// output and error captured, so that a test sees exactly what it printed.
// And runs a part of a test in a forked copy of the test program, so that it
// can drop rights or lower a limit without touching the other tests.
#pragma once

#include "MemoryFile.h"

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
    // Files rather than pipes: a program that writes much and is waited for
    // before it is read must not block on a full pipe.
    MemoryFile out_, err_;
};

ProgramOutcome RunProgram(const ProgramRun &run);

/// A forked copy of this process, and the pipe its report comes through.
struct Child {
    pid_t pid;
    int reportFd;
};
/// Starts `act` in a forked copy of this process; what it returns is its report.
Child StartChild(const std::function<std::string()> &act);
/// Waits for the copy: its report, and how it ended when it did not end normally.
std::string FinishChild(const Child &child);
std::string InChild(const std::function<std::string()> &act);

/// Waits until process `pid`, a child of this one, stops itself (SIGSTOP):
/// false when it ended first.
bool WaitUntilStopped(pid_t pid);
/// Sends `signal` to the stopped process `pid` and lets it go on (SIGCONT),
/// so that the signal is the first thing it meets.
void SignalAndContinue(pid_t pid, int signal);

/// Everything that can still be read from `fd` (to its end, or to what is
/// waiting when it does not block).
std::string ReadAll(int fd);

} // namespace orvella::test
