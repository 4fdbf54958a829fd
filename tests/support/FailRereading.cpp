// Preloaded into a program under test (LD_PRELOAD), this makes every read of
// a descriptor that has already met its end fail with EIO, until the
// descriptor is closed: a file that can be read once but not a second time,
// as a failing disk or a network file system may serve it. A program that
// reads its input again after writing its output meets the failure there.
#include <array>
#include <cerrno>
#include <dlfcn.h>
#include <unistd.h>

namespace {

std::array<bool, 4096> ended {};

bool Tracked(int fd)
{
    return fd >= 0 && static_cast<std::size_t>(fd) < ended.size();
}

template <typename Function> Function Next(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" ssize_t read(int fd, void *buffer, size_t size)
{
    static auto next = Next<ssize_t (*)(int, void *, size_t)>("read");
    if (Tracked(fd) && ended[static_cast<std::size_t>(fd)]) {
        errno = EIO;
        return -1;
    }
    ssize_t got = next(fd, buffer, size);
    if (got == 0 && size > 0 && Tracked(fd))
        ended[static_cast<std::size_t>(fd)] = true;
    return got;
}

extern "C" int close(int fd)
{
    static auto next = Next<int (*)(int)>("close");
    if (Tracked(fd))
        ended[static_cast<std::size_t>(fd)] = false;
    return next(fd);
}
