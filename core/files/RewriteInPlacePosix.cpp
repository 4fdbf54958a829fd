// The in-place rewrite of a POSIX save, as RewriteInPlacePosix.h describes it.
#include "files/RewriteInPlacePosix.h"

#include "base/CommandError.h"
#include "files/SaveScratchPosix.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace orvella::posixsave {

namespace {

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

} // namespace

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

} // namespace orvella::posixsave
