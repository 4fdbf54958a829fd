/*
 * Carries out the descriptor calls of Files.h with POSIX and Linux system calls. Failures come
 * back as false, -1 or an empty optional with the reason left in errno, so a caller has to ask
 * LastSystemError before another call changes it. Both full writes share one loop, which moves
 * forward by what the system took. Reads and writes at an offset leave the descriptor's position
 * alone, while the plain ones advance it.
 */
#include "platform/Files.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvella {

namespace {

FileStatus StatusFrom(const struct stat &st)
{
    return FileStatus {
        .regular = S_ISREG(st.st_mode),
        .folder = S_ISDIR(st.st_mode),
        .size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0,
        .volume = static_cast<std::uint64_t>(st.st_dev),
        .index = static_cast<std::uint64_t>(st.st_ino),
    };
}

// The one write loop: `put(done)` writes from byte `done` on and returns
// what it took, until all `size` bytes are taken; an interrupted write is
// repeated, and one that takes nothing fails.
template <typename Put> bool WriteEveryByte(std::size_t size, Put put)
{
    // A short write goes on where it stopped: of 10 bytes with 6 taken, the next call is put(6)
    // for the last 4. With size 0 nothing is called and the result is true.
    for (std::size_t done = 0; done < size;) {
        ssize_t n = put(done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so one is supplied here; otherwise the caller
            // would report a stale reason.
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

const char kPathDelimiters[] = "/";

std::string FileNameKey(const std::string &name)
{
    return name;
}

int LastSystemError()
{
    return errno;
}

bool CloseFile(int fd)
{
    return close(fd) == 0;
}

int OpenForReading(const std::string &path, bool regularOnly)
{
    if (!regularOnly)
        return open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // O_NONBLOCK was wanted for the open alone. Left on, reads of an empty pipe would fail with
    // EAGAIN instead of waiting.
    if (fd >= 0)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::ptrdiff_t ReadSome(int fd, char *buffer, std::size_t size)
{
    for (;;) {
        ssize_t n = read(fd, buffer, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

std::ptrdiff_t ReadAt(int fd, void *buffer, std::size_t size, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, static_cast<char *>(buffer) + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // An error drops the count of bytes already read, so the buffer may be partly filled when
        // -1 is returned.
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::ptrdiff_t>(done);
}

bool WriteFully(int fd, const char *data, std::size_t size)
{
    return WriteEveryByte(size, [&](std::size_t done) { return write(fd, data + done, size - done); });
}

bool WriteFullyAt(int fd, const char *data, std::size_t size, std::uint64_t offset)
{
    return WriteEveryByte(size,
        [&](std::size_t done) { return pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done)); });
}

bool SetLengthAndPosition(int fd, std::uint64_t length)
{
    // ftruncate does not move the position. After a cut from 100 bytes to 40 with the position at
    // 100, the next write would leave a gap of 60 zero bytes without the lseek.
    return ftruncate(fd, static_cast<off_t>(length)) == 0 && lseek(fd, static_cast<off_t>(length), SEEK_SET) >= 0;
}

bool TakesWritesAtOffsets(int fd)
{
    struct stat st;
    int flags = fcntl(fd, F_GETFL);
    // Linux appends even a pwrite when O_APPEND is set, whatever its offset.
    return flags >= 0 && (flags & O_APPEND) == 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

void StartWritingBehind(int fd, std::uint64_t offset, std::uint64_t length)
{
    sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
}

bool FlushWritten(int fd)
{
    return fdatasync(fd) == 0;
}

int DuplicateDescriptor(int fd)
{
    // The copy shares the position and status flags with `fd`. Plain dup would leave it open
    // across an exec.
    return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

std::optional<FileStatus> StatusOf(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return std::nullopt;
    return StatusFrom(st);
}

std::optional<FileStatus> StatusOfPath(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return StatusFrom(st);
}

bool MakeFolder(const std::string &path)
{
    if (mkdir(path.c_str(), 0777) == 0)
        return true;
    // The stat below may overwrite errno, and the caller should see why mkdir failed. A regular
    // file of that name thus gives EEXIST.
    int error = errno;
    struct stat st;
    if (error == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    errno = error;
    return false;
}

std::optional<std::uint64_t> PositionOf(int fd)
{
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(at);
}

bool MovePosition(int fd, std::uint64_t offset)
{
    return lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool IsOwnWritableFolder(const std::string &path)
{
    struct stat info;
    // Creating a file needs both writing to the folder and passing through it.
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid()
        && access(path.c_str(), W_OK | X_OK) == 0;
}

int OpenUnnamedTemporaryFile()
{
    // $TMPDIR first; a $TMPDIR that cannot take the file is no reason to fail
    // while /tmp can.
    const char *folders[] = { std::getenv("TMPDIR"), "/tmp" };
    for (const char *folder : folders) {
        if (!folder || !*folder)
            continue;
        int fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        // A file system without unnamed files: a named one, unlinked at once.
        std::string name = std::string(folder) + "/.orvella-spool-XXXXXX";
        // mkostemp puts the chosen name into the string itself, which the unlink then uses.
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) {
            unlink(name.c_str());
            return fd;
        }
    }
    return -1;
}

} // namespace orvella
