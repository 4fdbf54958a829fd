#include "platform/ConsoleSignals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace orvella {

namespace {

// Every signal whose default is to end the program and that another process
// (or a limit) sends, as opposed to the faults a program causes itself
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS), which mean it
// cannot go on and end it as SIGKILL would. SIGPIPE and SIGXFSZ are not
// here: they are ignored (IgnoreFailedWriteSignals), so that the write they
// stand for fails as an error instead.
std::vector<int> TerminatingSignals()
{
    std::vector<int> signals { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
        SIGIO, SIGPWR, SIGSTKFLT };
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        signals.push_back(signal);
    return signals;
}

} // namespace

void CatchTermination(TerminationHandler handler)
{
    const std::vector<int> signals = TerminatingSignals();
    struct sigaction action { };
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int signal : signals)
        sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (int signal : signals) {
        struct sigaction current;
        // An ignored signal (nohup) stays ignored; someone else's handler stays.
        if (sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO)
            || current.sa_handler != SIG_DFL)
            continue;
        if (sigaction(signal, &action, nullptr) != 0)
            continue; // cannot happen for these signals; the save then only loses its tidying up
    }
}

void EndByTermination(int signal)
{
    struct sigaction action { };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr); // cannot fail for these signals
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal); // only if the signal somehow did not end the program
}

void RemoveNameNow(const char *path)
{
    unlink(path);
}

void KeepStandardDescriptorsTaken()
{
    const int standIns[] = { O_WRONLY, O_RDONLY, O_RDONLY }; // for input, output and error
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // open() takes the lowest free number, which is `fd` itself.
        int standIn = open("/dev/null", standIns[fd] | O_NOCTTY);
        if (standIn >= 0 && standIn != fd)
            close(standIn);
    }
}

void IgnoreFailedWriteSignals()
{
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace orvella
