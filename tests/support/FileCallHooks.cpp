/*
 * Defines open() and fallocate() for the whole test program: each acts on the flags, then makes
 * the raw system call, which does not lead back here.
 */
#include "FileCallHooks.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvella::test {

const char *vanishingFile = nullptr;
bool noUnnamedFiles = false;
bool stopAtNewFile = false;
bool stopAtRewrite = false;

} // namespace orvella::test

using orvella::test::noUnnamedFiles;
using orvella::test::stopAtNewFile;
using orvella::test::stopAtRewrite;
using orvella::test::vanishingFile;

extern "C" int fallocate(int fd, int mode, off_t offset, off_t length)
{
    if (stopAtRewrite)
        raise(SIGSTOP);
    return static_cast<int>(syscall(SYS_fallocate, fd, mode, offset, length));
}

extern "C" int open(const char *path, int flags, ...)
{
    int mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, int);
        va_end(args);
    }
    // Unlinked just before the real call, so an open without O_CREAT fails with ENOENT.
    if (vanishingFile && std::strcmp(path, vanishingFile) == 0)
        unlink(path);
    // O_TMPFILE contains the O_DIRECTORY bit, so only a comparison with the whole mask tells it
    // from opening a folder.
    if (noUnnamedFiles && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
    const bool newFile = (flags & O_TMPFILE) == O_TMPFILE || ((flags & O_CREAT) && std::strstr(path, "/.orvella-"));
    // Stops only after the open succeeded, when the new file already exists.
    if (stopAtNewFile && fd >= 0 && newFile) {
        int openErrno = errno;
        raise(SIGSTOP);
        errno = openErrno;
    }
    return fd;
}
