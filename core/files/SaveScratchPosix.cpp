// The scratch file of a POSIX save and the copying and flushing around it,
// as SaveScratchPosix.h describes them.
#include "files/SaveScratchPosix.h"

#include "files/FileNames.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>
#include <vector>

namespace orvella::posixsave {

namespace {

std::string RandomLetters(std::size_t count)
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<unsigned> fallback { 0 };
    unsigned char bytes[16] = {};
    if (getrandom(bytes, count, GRND_NONBLOCK) != static_cast<ssize_t>(count)) {
        // No entropy yet (very early boot): the name only has to differ, and
        // O_EXCL or link() makes sure nothing is ever overwritten.
        unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u + fallback++;
        for (std::size_t i = 0; i < count; ++i)
            bytes[i] = static_cast<unsigned char>(seed >> (i % 4 * 8)) ^ static_cast<unsigned char>(i * 37);
    }
    std::string letters;
    for (std::size_t i = 0; i < count; ++i)
        letters += kLetters[bytes[i] % (sizeof kLetters - 1)];
    return letters;
}

bool NoUnnamedFiles(int error)
{
    // EISDIR: a kernel older than O_TMPFILE takes the flag for O_DIRECTORY.
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// An unnamed file in `folder`; the folder's default ACL or the umask shape
// `mode` as for any new file.
int OpenUnnamed(const std::string &folder, mode_t mode)
{
    return open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
}

} // namespace

std::string FolderOf(const std::string &path)
{
    std::string folder = DirectoryPart(path);
    return folder.empty() ? "./" : folder;
}

// A short temporary name, so that even a target name at the file system's
// limit leaves room for it: ".orvella-" and six letters.
std::string TemporaryName(const std::string &folder)
{
    return folder + ".orvella-" + RandomLetters(6);
}

int LinkUnnamed(int fd, const std::string &name)
{
    char procPath[32];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, procPath, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    if (errno != ENOENT)
        return errno;
    // Without /proc, the descriptor itself (allowed to privileged users only).
    return linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

int OpenScratch(const std::string &folder, mode_t mode, Scratch &scratch)
{
    scratch.folder = folder;
    scratch.fd = Descriptor(OpenUnnamed(folder, mode));
    if (scratch.fd.Valid())
        return 0;
    if (!NoUnnamedFiles(errno))
        return errno;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = TemporaryName(folder);
        SignalsWait listed; // a signal must not come between the creation and the listing
        scratch.fd = Descriptor(open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
        if (scratch.fd.Valid()) {
            scratch.name.Track(name);
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

// Makes the names in `folder` durable; false when the disk reports a
// failure. A folder that may not be read cannot be opened to flush it; the
// rename or link is done all the same.
bool SyncFolder(const std::string &folder)
{
    Descriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Valid())
        return true;
    bool synced = fsync(dir.Get()) == 0 || errno == EINVAL;
    return dir.Close() && synced;
}

// What is left of a save once the new content has taken the target's place
// (its bytes already flushed): closing the files and flushing the folder.
// Nothing here may fail the save any more, since a failed save promises an
// unchanged target; a folder that cannot be flushed only leaves the new name
// less sure to outlast a power cut than the old one was.
void FinishCommittedSave(Descriptor &scratch, const std::string &folder, Descriptor &target)
{
    if (scratch.Valid())
        (void)scratch.Close();
    if (!folder.empty())
        (void)SyncFolder(folder);
    if (target.Valid())
        (void)target.Close(); // and with it the lock, once the new name is on the disk
}

// Copies `size` bytes from the start of `from` to the start of `to`; 0, the
// system's reason, or kCancelled. The kernel copies within a file system
// (sharing blocks where it can); elsewhere the bytes go through a buffer.
// Either way it goes in pieces, so that a cancelled save stops soon.
int CopyBytes(int from, int to, off_t size, Copy copy)
{
    constexpr off_t kPiece = off_t { 8 } << 20;
    off_t inOffset = 0, outOffset = 0;
    while (inOffset < size) {
        if (copy == Copy::Cancellable && SaveCancelled())
            return kCancelled;
        std::size_t piece = static_cast<std::size_t>(std::min(size - inOffset, kPiece));
        ssize_t n = copy_file_range(from, &inOffset, to, &outOffset, piece, 0);
        if (n > 0)
            continue;
        if (n == 0)
            return EIO; // the source ended early
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP && errno != ENOSYS && errno != EBADF)
            return errno;
        std::vector<char> buffer(std::size_t { 1 } << 20);
        while (inOffset < size) {
            if (copy == Copy::Cancellable && SaveCancelled())
                return kCancelled;
            std::size_t piece = static_cast<std::size_t>(std::min<off_t>(size - inOffset, buffer.size()));
            std::ptrdiff_t got = ReadAt(from, buffer.data(), piece, static_cast<std::uint64_t>(inOffset));
            if (got <= 0)
                return got < 0 ? errno : EIO;
            if (!WriteFullyAt(to, buffer.data(), static_cast<std::size_t>(got), static_cast<std::uint64_t>(outOffset)))
                return errno;
            inOffset += got;
            outOffset += got;
        }
    }
    return 0;
}

} // namespace orvella::posixsave
