/*
 * Forks processes and gathers how they ended. RunningProgram replaces the copy with another
 * program by execve and reads its output back from two MemoryFiles; StartChild runs a function in
 * the copy and sends the string it returns through a pipe. Both leave the copy by _exit, so the
 * test program's own exit handlers are not run there.
 */
#include "Program.h"

#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace orvella::test {
namespace {

std::vector<char *> Pointers(std::vector<std::string> &strings)
{
    // These point into the strings' own buffers, so `strings` must outlive them unchanged; execve
    // finds the end by the null.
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
    const MemoryFile in(run.input);
    std::vector<std::string> argStrings = run.argv;
    std::vector<std::string> envStrings = run.environment;
    std::vector<char *> argv = Pointers(argStrings);
    std::vector<char *> envp = Pointers(envStrings);
    // Bytes left in stdio buffers would be copied into the child and could come out twice.
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        if (dup2(in.Fd(), 0) < 0 || dup2(out_.Fd(), 1) < 0 || dup2(err_.Fd(), 2) < 0 || chdir(run.folder.c_str()) != 0)
            _exit(125);
        if (run.beforeStart && !run.beforeStart())
            _exit(125);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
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
    // A program ended by SIGKILL (9) gives 137, as a shell reports it.
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return { status, out_.Bytes(), err_.Bytes() };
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
    // With this copy of the write end open, ReadAll in FinishChild would never meet the end of the
    // pipe.
    close(pipeFds[1]);
    return { pid, pipeFds[0] };
}

std::string FinishChild(const Child &child)
{
    if (child.pid < 0)
        return "no pipe";
    // Read before waiting: a report larger than the pipe's buffer keeps the child in write until
    // someone reads.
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
    // The signal stays pending while the process is stopped; with SIGCONT first, the process could
    // run on before it came.
    kill(pid, signal);
    kill(pid, SIGCONT);
}

} // namespace orvella::test
