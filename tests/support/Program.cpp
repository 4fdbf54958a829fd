#include "Program.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace orvella::test {
namespace {

// An unnamed file holding `bytes`, read from its start.
int MemoryFile(const std::string &bytes)
{
    FILE *file = std::tmpfile();
    if (!file)
        throw std::runtime_error("no temporary file");
    // Closed on exec: the program sees it only as the standard stream it is made.
    int fd = fcntl(fileno(file), F_DUPFD_CLOEXEC, 0);
    std::fclose(file);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())
        || lseek(fd, 0, SEEK_SET) != 0)
        throw std::runtime_error("cannot prepare standard input");
    return fd;
}

std::string ReadFromStart(int fd)
{
    lseek(fd, 0, SEEK_SET);
    std::string bytes = ReadAll(fd);
    close(fd);
    return bytes;
}

std::vector<char *> Pointers(std::vector<std::string> &strings)
{
    std::vector<char *> pointers;
    for (std::string &s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

std::string ReadAll(int fd)
{
    std::string bytes;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(n));
    return bytes;
}

RunningProgram::RunningProgram(const ProgramRun &run)
{
    // Files rather than pipes: a program that writes much and is waited for
    // before it is read must not block on a full pipe.
    const int inFd = MemoryFile(run.input);
    outFd_ = MemoryFile("");
    errFd_ = MemoryFile("");
    std::vector<std::string> argStrings = run.argv;
    std::vector<std::string> envStrings = run.environment;
    std::vector<char *> argv = Pointers(argStrings);
    std::vector<char *> envp = Pointers(envStrings);
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        if (dup2(inFd, 0) < 0 || dup2(outFd_, 1) < 0 || dup2(errFd_, 2) < 0 || chdir(run.folder.c_str()) != 0)
            _exit(125);
        if (run.beforeStart && !run.beforeStart())
            _exit(125);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(inFd);
}

RunningProgram::~RunningProgram()
{
    if (pid_ > 0)
        Finish();
}

ProgramOutcome RunningProgram::Finish()
{
    int raw = 0;
    waitpid(pid_, &raw, 0);
    pid_ = -1;
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return { status, ReadFromStart(outFd_), ReadFromStart(errFd_) };
}

ProgramOutcome RunProgram(const ProgramRun &run)
{
    return RunningProgram(run).Finish();
}

Child StartChild(const std::function<std::string()> &act)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return { -1, -1 };
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        std::string report = act();
        for (std::size_t done = 0; done < report.size();) {
            ssize_t n = write(pipeFds[1], report.data() + done, report.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(pipeFds[1]);
    return { pid, pipeFds[0] };
}

std::string FinishChild(const Child &child)
{
    if (child.pid < 0)
        return "no pipe";
    std::string report = ReadAll(child.reportFd);
    close(child.reportFd);
    int status = 0;
    waitpid(child.pid, &status, 0);
    if (WIFSIGNALED(status))
        report += "ended by signal " + std::to_string(WTERMSIG(status)) + "\n";
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        report += "ended with status " + std::to_string(status) + "\n";
    return report;
}

std::string InChild(const std::function<std::string()> &act)
{
    return FinishChild(StartChild(act));
}

bool WaitUntilStopped(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status);
}

void SignalAndContinue(pid_t pid, int signal)
{
    kill(pid, signal);
    kill(pid, SIGCONT);
}

} // namespace orvella::test
