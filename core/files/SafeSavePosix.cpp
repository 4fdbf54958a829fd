// The save on POSIX systems, as SafeSave.h describes it: which kind of
// target it is, the lock, and the new file renamed over the old one; the
// scratch file is in SaveScratchPosix.cpp, the in-place rewrite in
// RewriteInPlacePosix.cpp.
#include "files/SafeSave.h"

#include "base/CommandError.h"
#include "files/FileNames.h"
#include "files/RewriteInPlacePosix.h"
#include "files/SaveLeftovers.h"
#include "files/SaveScratchPosix.h"
#include "platform/FileMetadataPosix.h"
#include "platform/Files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace orvella {

namespace {

using namespace posixsave;

// ---------------------------------------------------------------------------
// The kind of target.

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
// The new file in the target's place.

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
    {
        FlushedOnceComplete flushed(scratch.fd.Get());
        write(scratch.fd.Get());
    }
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
    // A file of one link, whose folder took the new content, is renamed
    // over; a second link would still name the old content afterwards.
    const bool renameOver = folderError == 0 && old.st_nlink == 1;
    {
        // Flushed once complete when it is to be renamed over the target
        // (which a file system may still refuse below).
        std::optional<FlushedOnceComplete> flushed;
        if (renameOver)
            flushed.emplace(scratch.fd.Get());
        write(scratch.fd.Get());
    }
    // The new content is complete: a signal now waits for the save to end, or cancels it.
    SignalsWait finishing;
    struct stat written;
    if (fstat(scratch.fd.Get(), &written) != 0)
        RaiseWriteError();

    if (renameOver && CarryMetadata(target.Get(), old, scratch.fd.Get())) {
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
