#include "Document.h"

#include "SafeSave.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <unistd.h>

namespace orvella {

FileBytes ReadDocument(const std::string &name, FileKinds kinds, FailureKind nulRefusal)
{
    FileBytes bytes = ReadFileContents(name, kinds);
    // Runs after the read, so a read failure throws first.
    RefuseTextEndingAtNul(bytes, name, nulRefusal);
    return bytes;
}

void RefuseTextEndingAtNul(const FileBytes &bytes, const std::string &name, FailureKind nulRefusal)
{
    // Reading stopped at the NUL, so the bytes held are only the text before it.
    if (bytes.EndsAtNul())
        throw CommandError(nulRefusal, name);
}

Failure CaughtFailure()
{
    try {
        // Rethrows the exception being handled so the clauses below can match its type; with none
        // active, this calls std::terminate.
        throw;
    } catch (const CommandError &error) {
        return error.Details();
    } catch (const std::bad_alloc &) {
        return Failure { .kind = FailureKind::OutOfMemory };
    } catch (const std::length_error &) {
        return Failure { .kind = FailureKind::OutOfMemory };
    }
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

void SetUpProgramSignals()
{
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    InstallSaveSignalHandlers();
}

} // namespace orvella
