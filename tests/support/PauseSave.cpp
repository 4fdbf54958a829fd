// Preloaded into a program under test (LD_PRELOAD), or linked into a test
// program whose forked copy sets the variables, this stops the process
// (SIGSTOP) at one exact point of a save of the file ORVELLA_PAUSE_TARGET
// names (its full name, links resolved), so that a test can send a signal
// there and let it go on (SIGCONT) without ever guessing at a time. The
// point, ORVELLA_PAUSE_AT:
//   rewrite    halfway through the first copy of new bytes over the target
//              in place: half of them are written, the rest still old;
//   rewritten  once the in-place rewrite is done, as its backup is removed;
//   renamed    just after the new file was renamed over the target.
// It stops once; every call goes on to the system's own.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <limits.h>
#include <string>
#include <unistd.h>

namespace {

bool stopped = false;

template <typename Function> Function Next(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool PausesAt(const char *point)
{
    const char *at = std::getenv("ORVELLA_PAUSE_AT");
    return !stopped && at && std::strcmp(at, point) == 0;
}

bool IsTarget(const std::string &name)
{
    const char *target = std::getenv("ORVELLA_PAUSE_TARGET");
    return target && name == target;
}

std::string NameOf(int fd)
{
    char link[64];
    char name[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, name, sizeof name);
    return length > 0 ? std::string(name, static_cast<std::size_t>(length)) : std::string();
}

void Stop()
{
    stopped = true;
    int saved = errno;
    raise(SIGSTOP);
    errno = saved;
}

} // namespace

extern "C" ssize_t copy_file_range(int in, off_t *inOffset, int out, off_t *outOffset, size_t length, unsigned flags)
{
    static auto next = Next<ssize_t (*)(int, off_t *, int, off_t *, size_t, unsigned)>("copy_file_range");
    if (!PausesAt("rewrite") || length < 2 || !IsTarget(NameOf(out)))
        return next(in, inOffset, out, outOffset, length, flags);
    ssize_t copied = next(in, inOffset, out, outOffset, length / 2, flags);
    if (copied > 0)
        Stop();
    return copied;
}

extern "C" int unlink(const char *path)
{
    static auto next = Next<int (*)(const char *)>("unlink");
    if (PausesAt("rewritten") && std::string_view(path).ends_with(".orvella-backup"))
        Stop();
    return next(path);
}

extern "C" int rename(const char *from, const char *to)
{
    static auto next = Next<int (*)(const char *, const char *)>("rename");
    int renamed = next(from, to);
    if (renamed == 0 && PausesAt("renamed") && IsTarget(to))
        Stop();
    return renamed;
}
