// The save on POSIX systems, as SafeSave.h describes it.
#include "files/SafeSave.h"

#include "base/CommandError.h"
#include "files/FileNames.h"
#include "files/SaveLeftovers.h"
#include "platform/FileMetadataPosix.h"
#include "platform/Files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace orvella {

namespace {

// ---------------------------------------------------------------------------
// Descriptors and names.

// The folder part of a name, always ending in a delimiter.
std::string FolderOf(const std::string &path)
{
    std::string folder = DirectoryPart(path);
    return folder.empty() ? "./" : folder;
}

// The folder of a target that cannot be replaced in its own folder: its
// backup waits here, where files survive a restart of the machine.
constexpr char kSpareFolder[] = "/var/tmp/";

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

// A short temporary name, so that even a target name at the file system's
// limit leaves room for it: ".orvella-" and six letters.
std::string TemporaryName(const std::string &folder)
{
    return folder + ".orvella-" + RandomLetters(6);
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

// Gives the unnamed file `fd` the name `name`; 0 or the system's reason.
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

// Where the new content waits until it is complete: an unnamed file, or
// where the file system has none, a named one removed on every path.
struct Scratch {
    Descriptor fd;
    Leftover name;
    std::string folder;
};

// 0 with `scratch` open in `folder`, or the system's reason.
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

// What CopyBytes returns when a signal cancelled the save it copies for.
constexpr int kCancelled = -1;

// Which copies a signal may stop: those that make a save's backup or new
// content, never the one that puts the old content back.
enum class Copy { Cancellable, ToTheEnd };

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

// A standard output that is not open for writing is a missing one (kept
// taken by a stand-in, see KeepStandardDescriptorsTaken): no file is it.
bool IsStandardOutput(const struct stat &st)
{
    struct stat out;
    int flags = fcntl(STDOUT_FILENO, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == st.st_dev
        && out.st_ino == st.st_ino;
}

bool SameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The canonical name of `path` (links resolved by the system), or empty.
std::string RealPath(const std::string &path)
{
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

// A stream socket connected to the socket file `path`, or -1 with errno.
int ConnectToSocket(const std::string &path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    Descriptor byPath;
    std::string name = path;
    if (name.size() >= sizeof address.sun_path) {
        // The socket's own name is too long for the address; its descriptor's name is short.
        byPath = Descriptor(open(path.c_str(), O_PATH | O_CLOEXEC));
        if (!byPath.Valid())
            return -1;
        name = "/proc/self/fd/" + std::to_string(byPath.Get());
    }
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    Descriptor socketFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socketFd.Valid() || connect(socketFd.Get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return -1;
    return socketFd.Release();
}

// ---------------------------------------------------------------------------
// The two strategies.

// A name for the backup of `name` in `folder` that fits the file system's
// limit: the target's name (shortened if need be) and ".orvella-backup", then
// "-2", "-3"... when an earlier backup is still there.
std::string BackupName(const std::string &folder, const std::string &name, int attempt)
{
    std::string suffix = ".orvella-backup";
    if (attempt > 1) {
        suffix += '-'; // appended apart: GCC 12 at -O3 warns falsely about "-" + std::to_string
        suffix += std::to_string(attempt);
    }
    long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
    std::size_t room = static_cast<std::size_t>(limit > 0 ? limit : NAME_MAX) - suffix.size();
    std::size_t keep = std::min(name.size(), room);
    // Never cut a UTF-8 character in half.
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    return folder + name.substr(0, keep) + suffix;
}

struct Backup {
    Descriptor fd;
    Leftover name;
};

// Copies the old content of `target` (`size` bytes) to a backup that gets its
// name only once it is whole and on the disk: in `folders`, the first that
// takes it. Throws the create or write text for `path`.
Backup MakeBackup(
    const std::string &path, int target, off_t size, const std::vector<std::string> &folders, const std::string &name)
{
    int firstError = 0;
    for (const std::string &folder : folders) {
        Backup backup;
        Scratch scratch;
        if (int error = OpenScratch(folder, 0600, scratch)) {
            firstError = firstError ? firstError : error;
            continue;
        }
        if (int error = CopyBytes(target, scratch.fd.Get(), size, Copy::Cancellable)) {
            if (error == kCancelled)
                EndCancelledSave(); // nothing has changed yet
            RaiseWriteError(error);
        }
        if (fsync(scratch.fd.Get()) != 0)
            RaiseWriteError();
        for (int attempt = 1;; ++attempt) {
            std::string candidate = BackupName(folder, name, attempt);
            SignalsWait listed;
            int error = scratch.name.Empty() ? LinkUnnamed(scratch.fd.Get(), candidate)
                                             : (link(scratch.name.Path().c_str(), candidate.c_str()) == 0 ? 0 : errno);
            if (error == 0) {
                backup.name.Track(candidate);
                break;
            }
            if (error != EEXIST || attempt >= 99)
                RaiseCreateError(path, error);
        }
        if (!SyncFolder(folder))
            RaiseWriteError();
        backup.fd = std::move(scratch.fd);
        return backup; // a named scratch file goes with `scratch`; the backup keeps its own name
    }
    RaiseCreateError(path, firstError);
}

// The system clears setuid and setgid when a user who is not the super-user
// writes to a file; its owner may set them again, anyone else may not (and
// the system means them to go). 0 or the system's reason.
int RestoreClearedBits(int target, const struct stat &old)
{
    struct stat now;
    if (fstat(target, &now) != 0)
        return errno;
    if ((now.st_mode & 07777) == (old.st_mode & 07777) || now.st_uid != geteuid())
        return 0;
    return fchmod(target, old.st_mode & 07777) == 0 ? 0 : errno;
}

// Puts the old content of `target` back from `backup`; false when it could
// not, and the backup holds the only whole copy.
bool PutBack(int target, const struct stat &old, int backup)
{
    return CopyBytes(backup, target, old.st_size, Copy::ToTheEnd) == 0 && ftruncate(target, old.st_size) == 0
        && RestoreClearedBits(target, old) == 0 && fsync(target) == 0;
}

// Rewrites the regular file `target` in place with the `newSize` bytes of
// `scratch`, under the caller's SignalsWait: backup first, then the
// reservation of the new length, then the bytes and the flush, which is the
// commit point, and the backup's removal. On any failure, or a signal before
// the commit point, the old content goes back, and the write text is thrown
// or the program ends as the signal asks.
void RewriteInPlace(const std::string &path, int target, const struct stat &old, int scratch, off_t newSize,
    const std::vector<std::string> &backupFolders, const std::string &name)
{
    Backup backup = MakeBackup(path, target, old.st_size, backupFolders, name);
    if (SaveCancelled())
        EndCancelledSave(); // and the backup with it

    // Reserve the whole new length first (holes of a sparse file included),
    // so that a full disk fails here, before any byte of the old content changes.
    if (newSize > 0 && fallocate(target, FALLOC_FL_KEEP_SIZE, 0, newSize) != 0) {
        if (int error = errno; error != EOPNOTSUPP && error != ENOSYS) {
            // Give back what was reserved beyond the old end; the content is
            // unchanged whether or not the file system takes it back.
            if (newSize > old.st_size)
                (void)fallocate(target, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, old.st_size, newSize - old.st_size);
            RaiseWriteError(error);
        }
        // A file system without fallocate: grow the file with zeros beyond
        // its old end, and cut them off again if the disk fills up.
        // posix_fallocate returns its error instead of setting errno.
        if (int error = newSize > old.st_size ? posix_fallocate(target, old.st_size, newSize - old.st_size) : 0) {
            if (ftruncate(target, old.st_size) != 0)
                backup.name.Keep(); // the old bytes are untouched, but the file is longer: keep the copy
            RaiseWriteError(error);
        }
    }

    int error = CopyBytes(scratch, target, newSize, Copy::Cancellable);
    if (error == 0 && ftruncate(target, newSize) != 0)
        error = errno;
    if (error == 0)
        error = RestoreClearedBits(target, old);
    if (error == 0 && fsync(target) != 0)
        error = errno;
    if (error == 0 && !CommitSave())
        error = kCancelled;
    if (error != 0) {
        if (!PutBack(target, old, backup.fd.Get()))
            backup.name.Keep(); // the backup now holds the only whole copy of the old content
        if (error == kCancelled)
            EndCancelledSave();
        RaiseWriteError(error);
    }
    backup.name.Remove();
}

// Saves to a name that does not exist yet: the unnamed file gets that name
// only when it is complete, so a crash leaves either nothing or the whole file.
void CreateFile(const std::string &path, const std::string &target, const std::function<void(int fd)> &write)
{
    std::string name = NamePart(target);
    if (name.empty())
        RaiseCreateError(path, EISDIR);
    Scratch scratch;
    if (int error = OpenScratch(FolderOf(target), 0666, scratch))
        RaiseCreateError(path, error);
    write(scratch.fd.Get());
    // Flushed before the hold: the file has no name yet (or one the signals
    // remove), and the saves of a batch flush their files at once.
    if (fsync(scratch.fd.Get()) != 0)
        RaiseWriteError();
    // The new content is complete: a signal now waits for the save to end, or cancels it.
    SignalsWait finishing;
    if (!CommitSave())
        EndCancelledSave();
    if (scratch.name.Empty()) {
        if (int error = LinkUnnamed(scratch.fd.Get(), target)) {
            UndoCommit();
            RaiseCreateError(path, error);
        }
    } else {
        if (rename(scratch.name.Path().c_str(), target.c_str()) != 0) {
            int error = errno;
            UndoCommit();
            RaiseCreateError(path, error);
        }
        scratch.name.Keep();
    }
    Descriptor noTarget;
    FinishCommittedSave(scratch.fd, scratch.folder, noTarget);
}

// Renames the complete `scratch` over `target` (in the same folder), under
// the caller's SignalsWait: the rename is the commit point. False, with
// nothing changed, when the file system refuses.
bool RenameOver(Scratch &scratch, const std::string &target)
{
    Leftover linked;
    const std::string *from = &scratch.name.Path();
    if (scratch.name.Empty()) {
        // link() never replaces, so the unnamed file gets a short name of its
        // own for the moment between the link and the rename.
        for (int attempt = 0;; ++attempt) {
            std::string name = TemporaryName(scratch.folder);
            SignalsWait listed;
            int error = LinkUnnamed(scratch.fd.Get(), name);
            if (error == 0) {
                linked.Track(name);
                break;
            }
            if (error != EEXIST || attempt >= 100)
                return false;
        }
        from = &linked.Path();
    }
    if (!CommitSave())
        EndCancelledSave();
    if (rename(from->c_str(), target.c_str()) != 0) {
        UndoCommit();
        return false;
    }
    linked.Keep();
    scratch.name.Keep();
    return true;
}

// A backup that an interrupted save left (SIGKILL, a power cut) holds the
// target's old content, and the target itself may be half rewritten: only
// the user can tell which to keep, so no save goes on, and none overwrites
// it. The backup waits beside the target, or in the spare folder when the
// target's folder takes no new file; there only the user's own counts, as
// any user may make a file of that name.
void RefuseWhileABackupWaits(const std::string &path, const std::string &folder, const std::string &name)
{
    std::vector<std::string> backups;
    if (!folder.empty())
        backups.push_back(BackupName(folder, name, 1));
    if (folder.empty() || access(folder.c_str(), W_OK) != 0)
        backups.push_back(BackupName(kSpareFolder, name, 1));
    for (const std::string &backup : backups) {
        struct stat st;
        if (lstat(backup.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (backup.starts_with(kSpareFolder) && st.st_uid != geteuid())
            continue;
        throw CommandError(Failure { .kind = FailureKind::InterruptedSave, .path = path, .backup = backup });
    }
}

// Saves over the existing regular file open as `target`.
void ReplaceRegularFile(const std::string &path, Descriptor target, const struct stat &old, bool readable,
    const std::function<void(int fd)> &write)
{
    // Where the file really is: the system resolves every link. A file whose
    // name cannot be found again (one that was removed, reached through
    // /proc/self/fd) is rewritten in place.
    std::string real = RealPath(path);
    struct stat named;
    if (!real.empty() && (lstat(real.c_str(), &named) != 0 || !SameFile(named, old)))
        real.clear();
    const std::string folder = real.empty() ? std::string() : FolderOf(real);
    const std::string name = NamePart(real.empty() ? path : real);
    RefuseWhileABackupWaits(path, folder, name);

    // The new content goes beside the target when the folder takes it, so
    // that it can be renamed over the target; otherwise it waits elsewhere
    // for an in-place rewrite.
    Scratch scratch;
    int folderError = folder.empty() ? ENOENT : OpenScratch(folder, 0600, scratch);
    if (folderError != 0 && OpenScratch(kSpareFolder, 0600, scratch) != 0) {
        scratch.folder.clear();
        scratch.fd = Descriptor(memfd_create("orvella", MFD_CLOEXEC));
        if (!scratch.fd.Valid())
            RaiseCreateError(path, folderError);
    }
    write(scratch.fd.Get());
    // The new content is complete: a signal now waits for the save to end, or cancels it.
    SignalsWait finishing;
    struct stat written;
    if (fstat(scratch.fd.Get(), &written) != 0)
        RaiseWriteError();

    if (folderError == 0 && old.st_nlink == 1 && CarryMetadata(target.Get(), old, scratch.fd.Get())) {
        if (fsync(scratch.fd.Get()) != 0)
            RaiseWriteError();
        if (RenameOver(scratch, real))
            return FinishCommittedSave(scratch.fd, folder, target);
        // A rename the file system refuses (a target that is a mount point,
        // a sticky folder): the in-place rewrite keeps the file as it is.
    }

    // The old content must be read to be kept safe; a file the user may write
    // but not read cannot be rewritten without risk.
    if (!readable)
        RaiseCreateError(path, EACCES);
    std::vector<std::string> backupFolders;
    if (!folder.empty())
        backupFolders.push_back(folder);
    backupFolders.push_back(kSpareFolder);
    RewriteInPlace(path, target.Get(), old, scratch.fd.Get(), written.st_size, backupFolders, name);
    FinishCommittedSave(scratch.fd, {}, target);
}

// The name of the file that the link `path` leads to, which does not exist
// yet: the system creates the file where the link leads, the name is read
// back, and the empty file is taken away again at once, so that the new one
// appears there whole. A signal cannot come in between.
std::string WhereLinkLeads(const std::string &path)
{
    SignalsWait listed;
    Descriptor created(open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0600));
    if (!created.Valid())
        RaiseCreateError(path, errno);
    std::string real = RealPath(path);
    struct stat createdStat, realStat;
    if (real.empty() || fstat(created.Get(), &createdStat) != 0 || lstat(real.c_str(), &realStat) != 0
        || !SameFile(createdStat, realStat))
        RaiseCreateError(path, real.empty() ? errno : ENOENT); // the link changed under our feet
    Leftover placeholder;
    placeholder.Track(real);
    placeholder.Remove();
    if (!created.Close())
        RaiseCreateError(path, errno);
    return real;
}

// Writes straight into something that is not a regular file: a pipe, a
// device or a socket keeps being what it is.
void WriteInPlace(Descriptor target, const std::function<void(int fd)> &write)
{
    write(target.Get());
    if (!target.Close())
        RaiseWriteError();
}

// Waits for an exclusive lock on the whole of the regular file open as
// `target`, held until its descriptor is closed, so that a second save of
// the file, from this program or another, waits until the first is done and
// the file ends up holding one whole output. The lock belongs to the open
// file, not to the process (F_OFD_SETLKW), so two saves within one program
// wait for each other too. The save before may have replaced the file that
// `path` leads to, or removed it: false when `path` no longer leads to
// `target`. Throws the create text when the system cannot lock the file
// (a network file system whose lock service does not answer).
bool LockForSave(const std::string &path, int target)
{
    struct flock lock { };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET; // from the start, l_len 0: to the end, however long the file grows
    while (fcntl(target, F_OFD_SETLKW, &lock) != 0) {
        if (errno != EINTR)
            RaiseCreateError(path, errno);
    }
    struct stat locked, named;
    if (fstat(target, &locked) != 0)
        RaiseCreateError(path, errno);
    return stat(path.c_str(), &named) == 0 && SameFile(locked, named);
}

} // namespace

bool SavesToStandardOutput(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && IsStandardOutput(st);
}

void SaveFileSafely(const std::string &path, const std::function<void(int fd)> &write)
{
    if (path.empty())
        RaiseCreateError(path, ENOENT);
    // Again whenever the save before this one, waited for, replaced the file.
    for (;;) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            if (errno != ENOENT)
                RaiseCreateError(path, errno); // a loop or an over-long chain of links, a file used as a folder...
            struct stat link;
            if (lstat(path.c_str(), &link) != 0)
                return CreateFile(path, path, write);
            // A link to a file that does not exist yet: create that file.
            return CreateFile(path, WhereLinkLeads(path), write);
        }

        // "-o /dev/stdout" and its kin: write exactly what "-o -" writes.
        if (IsStandardOutput(st))
            return write(STDOUT_FILENO);
        if (S_ISDIR(st.st_mode))
            RaiseCreateError(path, EISDIR);
        // A file without any write permission is read-only to everyone, the
        // super-user included: replacing it would defeat the user's intent.
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            RaiseCreateError(path, EACCES);

        if (S_ISSOCK(st.st_mode)) {
            Descriptor connected(ConnectToSocket(path));
            if (!connected.Valid())
                RaiseCreateError(path, errno);
            return WriteInPlace(std::move(connected), write);
        }
        // Opening asks the system whether we may write the file itself, not
        // only its folder. A pipe waits here for its reader, as any writer does.
        bool regular = S_ISREG(st.st_mode);
        bool readable = regular;
        Descriptor target(open(path.c_str(), (regular ? O_RDWR : O_WRONLY) | O_NOCTTY | O_CLOEXEC));
        if (!target.Valid() && regular && errno == EACCES) {
            readable = false;
            target = Descriptor(open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
        }
        if (!target.Valid() || fstat(target.Get(), &st) != 0)
            RaiseCreateError(path, errno);
        if (!S_ISREG(st.st_mode))
            return WriteInPlace(std::move(target), write);
        if (!LockForSave(path, target.Get()))
            continue;
        // Its content and metadata as the save before left them, if there was one.
        if (fstat(target.Get(), &st) != 0)
            RaiseCreateError(path, errno);
        return ReplaceRegularFile(path, std::move(target), st, readable, write);
    }
}

} // namespace orvella
