// The save on Windows, as SafeSave.h describes it, with the system's own
// means: the new content is written whole to a temporary file in the
// target's folder and flushed (FlushFileBuffers); ReplaceFileW then puts it
// in the target's place and gives it everything the target had (its ACL,
// attributes, alternate data streams, creation time and short name), or for
// a new file MoveFileExW names it, written through to the disk. A target
// with a second hard link, one another program holds without sharing its
// deletion, or one the system will not replace, is rewritten in place after
// a flushed backup, as on POSIX systems. A read-only file is
// refused; a file another program holds open without sharing fails with the
// system's reason before anything changes.
//
// Every temporary file is marked for deletion from its creation on, so that
// the system removes it when the process ends however it ends (killed from
// Task Manager included); the mark is taken off only at the step that gives
// the file its lasting name. A process killed in that instant leaves the
// file, which is never removed by a later save: under wine a kill inside
// ReplaceFileW can leave it as the only copy of the document.
#include "files/SafeSave.h"

#include "base/CommandError.h"
#include "files/SaveLeftovers.h"
#include "platform/Files.h"
#include "platform/WindowsNames.h"

#include <algorithm>
#include <vector>

namespace orvella {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The attributes a user gives a file, which its new content keeps.
constexpr DWORD kCarriedAttributes
    = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The folder part of a full name, without its last delimiter.
std::wstring FolderOf(const std::wstring &full)
{
    std::size_t last = full.find_last_of(L"\\/");
    return last == std::wstring::npos ? std::wstring(L".") : full.substr(0, last);
}

// Sets or takes off the mark that has the system delete the file open as
// `handle` when its last handle closes.
bool MarkForDeletion(HANDLE handle, bool deleteIt)
{
    FILE_DISPOSITION_INFO disposition {};
    disposition.DeleteFile = deleteIt;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

// The temporary file of a save: a new file in `folder`, listed so that
// Ctrl+C or closing the console removes it, marked so that the system
// removes it if the process ends any other way, open for reading and
// writing and shared for deletion, so that it can be renamed while it is
// open.
struct Scratch {
    Descriptor fd;
    Leftover name;
    std::wstring systemName;

    /// Takes off the deletion mark just before the rename that keeps the
    /// file; false with the system's reason.
    bool Keep() { return MarkForDeletion(HandleOf(fd.Get()), false); }
};

// 0 with `scratch` open in `folder`, or the system's reason.
DWORD OpenScratch(const std::wstring &folder, const wchar_t *prefix, Scratch &scratch)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring name = SystemName(UnusedName(folder, prefix));
        SignalsWait listed; // Ctrl+C must not come between the creation and the listing
        HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll, nullptr, CREATE_NEW,
            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return GetLastError();
        }
        // A file system that takes no mark still saves; what a kill leaves
        // there stays for the user to see.
        MarkForDeletion(handle, true);
        scratch.name.Track(Utf8(name));
        scratch.systemName = name;
        scratch.fd = Descriptor(DescriptorOf(handle));
        return scratch.fd.Valid() ? 0 : GetLastError();
    }
    return ERROR_FILE_EXISTS;
}

bool Flush(int fd)
{
    return FlushFileBuffers(HandleOf(fd));
}

// What CopyBytes returns when Ctrl+C cancelled the save it copies for.
enum class Copied { All, Failed, Cancelled };

// Which copies Ctrl+C may stop: those that make a save's backup or new
// content, never the one that puts the old content back.
enum class Copy { Cancellable, ToTheEnd };

// Copies the first `size` bytes of `from` to the start of `to`, in pieces so
// that a cancelled save stops soon; Failed with the system's reason.
Copied CopyBytes(int from, int to, std::uint64_t size, Copy copy)
{
    std::vector<char> buffer(std::size_t { 1 } << 20);
    for (std::uint64_t at = 0; at < size;) {
        if (copy == Copy::Cancellable && SaveCancelled())
            return Copied::Cancelled;
        std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, buffer.size()));
        std::ptrdiff_t got = ReadAt(from, buffer.data(), piece, at);
        if (got <= 0) {
            if (got == 0)
                SetLastError(ERROR_HANDLE_EOF);
            return Copied::Failed;
        }
        if (!WriteFullyAt(to, buffer.data(), static_cast<std::size_t>(got), at))
            return Copied::Failed;
        at += static_cast<std::uint64_t>(got);
    }
    return Copied::All;
}

// Saves to a name that does not exist yet: the temporary file gets that
// name only when it is complete, so a crash leaves either nothing or the
// whole file.
void CreateNewFile(const std::string &path, const std::wstring &target, const std::function<void(int fd)> &write)
{
    Scratch scratch;
    if (DWORD error = OpenScratch(FolderOf(target), L".orvella-", scratch))
        RaiseCreateError(path, static_cast<int>(error));
    {
        FlushedOnceComplete flushed(scratch.fd.Get());
        write(scratch.fd.Get());
    }
    // Flushed before the hold, so that the saves of a batch flush their
    // files at once.
    if (!Flush(scratch.fd.Get()))
        RaiseWriteError();
    // The new content is complete: Ctrl+C now waits for the save to end, or cancels it.
    SignalsWait finishing;
    if (!scratch.Keep())
        RaiseWriteError();
    if (!scratch.fd.Close())
        RaiseWriteError();
    if (!CommitSave())
        EndCancelledSave();
    if (!MoveFileExW(scratch.systemName.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        int error = LastSystemError();
        UndoCommit();
        RaiseCreateError(path, error);
    }
    scratch.name.Keep();
}

struct Backup {
    Descriptor fd;
    Leftover name;
};

// Copies the old content of `target` (`size` bytes) to a backup in
// `folders`, the first that takes it, named after the target once it is
// whole and on the disk. Throws the create or write text for `path`.
Backup MakeBackup(const std::string &path, int target, std::uint64_t size, const std::vector<std::wstring> &folders,
    const std::wstring &name)
{
    DWORD firstError = 0;
    for (const std::wstring &folder : folders) {
        Scratch scratch;
        if (DWORD error = OpenScratch(folder, L".orvella-", scratch)) {
            firstError = firstError ? firstError : error;
            continue;
        }
        Copied copied = CopyBytes(target, scratch.fd.Get(), size, Copy::Cancellable);
        if (copied == Copied::Cancelled)
            EndCancelledSave(); // nothing has changed yet
        if (copied != Copied::All || !Flush(scratch.fd.Get()))
            RaiseWriteError();
        for (int attempt = 1;; ++attempt) {
            std::wstring candidate = folder + L'\\' + name + L".orvella-backup";
            if (attempt > 1)
                candidate += L'-' + std::to_wstring(attempt);
            candidate = SystemName(std::move(candidate));
            SignalsWait listed;
            if (!scratch.Keep())
                RaiseWriteError();
            if (MoveFileExW(scratch.systemName.c_str(), candidate.c_str(), MOVEFILE_WRITE_THROUGH)) {
                scratch.name.Keep();
                Backup backup;
                backup.name.Track(Utf8(candidate));
                backup.fd = std::move(scratch.fd);
                return backup;
            }
            DWORD error = GetLastError();
            MarkForDeletion(HandleOf(scratch.fd.Get()), true);
            if ((error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) || attempt >= 99)
                RaiseCreateError(path, static_cast<int>(error));
        }
    }
    RaiseCreateError(path, static_cast<int>(firstError));
}

// Rewrites the file open as `target` in place with the `newSize` bytes of
// `scratch`, under the caller's SignalsWait: backup first, then the new
// length (a full disk fails here, before any old byte changes), the bytes
// and the flush, which is the commit point, and the backup's removal. On any
// failure, or Ctrl+C before the commit point, the old content goes back, and
// the write text is thrown or the program ends as Ctrl+C asks.
void RewriteInPlace(const std::string &path, int target, std::uint64_t oldSize, int scratch, std::uint64_t newSize,
    const std::vector<std::wstring> &backupFolders, const std::wstring &name)
{
    Backup backup = MakeBackup(path, target, oldSize, backupFolders, name);
    if (SaveCancelled())
        EndCancelledSave(); // and the backup with it
    if (newSize > oldSize && !SetLengthAndPosition(target, newSize)) {
        if (!SetLengthAndPosition(target, oldSize))
            backup.name.Keep(); // the old bytes are untouched, but the file is longer: keep the copy
        RaiseWriteError();
    }
    Copied copied = CopyBytes(scratch, target, newSize, Copy::Cancellable);
    bool written = copied == Copied::All && SetLengthAndPosition(target, newSize) && Flush(target);
    if (written && !CommitSave())
        copied = Copied::Cancelled;
    if (!written || copied == Copied::Cancelled) {
        bool restored = CopyBytes(backup.fd.Get(), target, oldSize, Copy::ToTheEnd) == Copied::All
            && SetLengthAndPosition(target, oldSize) && Flush(target);
        if (!restored)
            backup.name.Keep(); // the backup now holds the only whole copy of the old content
        if (copied == Copied::Cancelled)
            EndCancelledSave();
        RaiseWriteError();
    }
    backup.fd = Descriptor();
    backup.name.Remove();
}

// Waits for the save lock of the file open as `handle`, held until the
// handle is closed, so that two saves of one file, from this program or
// another, follow each other. Windows locks are mandatory, so the lock is
// on a byte far beyond any real end: readers of the file, the save's own
// input among them, never meet it.
void LockForSave(const std::string &path, HANDLE handle)
{
    constexpr std::uint64_t kLockByte = 0x7FFFFFFFFFFFFFFEull;
    OVERLAPPED at {};
    at.Offset = static_cast<DWORD>(kLockByte);
    at.OffsetHigh = static_cast<DWORD>(kLockByte >> 32);
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at))
        RaiseCreateError(path, LastSystemError());
}

// Writes straight into something that is not a file on a disk: a pipe, a
// device such as NUL or the console keeps being what it is.
void WriteInPlace(Descriptor target, const std::function<void(int fd)> &write)
{
    write(target.Get());
    if (!target.Close())
        RaiseWriteError();
}

// The backup's name for a target `name` in `folder`, as MakeBackup gives it
// first, without the "\\?\" a long folder name may have.
std::wstring BackupName(const std::wstring &folder, const std::wstring &name)
{
    std::wstring backup = folder + L'\\' + name + L".orvella-backup";
    if (backup.starts_with(L"\\\\?\\UNC\\"))
        return L"\\\\" + backup.substr(8);
    return backup.starts_with(L"\\\\?\\") ? backup.substr(4) : backup;
}

// A backup that an interrupted save left (the process ended from Task
// Manager, a power cut) holds the target's old content, and the target
// itself may be half rewritten: only the user can tell which to keep, so no
// save goes on, and none overwrites it. The backup waits beside the target,
// or in the user's own temporary folder when the target's folder takes no
// new file (`inTemporaryFolder`).
void RefuseWhileABackupWaits(
    const std::string &path, const std::wstring &folder, const std::wstring &name, bool inTemporaryFolder)
{
    std::vector<std::wstring> backups { BackupName(folder, name) };
    wchar_t temporary[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
    if (inTemporaryFolder && length > 0 && length <= MAX_PATH)
        backups.push_back(BackupName(FolderOf(std::wstring(temporary, length)), name));
    for (const std::wstring &backup : backups) {
        DWORD attributes = GetFileAttributesW(SystemName(backup).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        throw CommandError(Failure { .kind = FailureKind::InterruptedSave, .path = path, .backup = Utf8(backup) });
    }
}

// False when another program holds the file `systemName` open without
// sharing its deletion, as editors that keep a document open do: the
// system then refuses to replace it, so the save rewrites it in place
// instead of trying.
bool OthersLetItGo(const std::wstring &systemName)
{
    HANDLE probe = CreateFileW(systemName.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return GetLastError() != ERROR_SHARING_VIOLATION;
    CloseHandle(probe);
    return true;
}

// The names of the files "rf*.tmp" in `folder`: wine's ReplaceFileW makes
// one beside the target (GetTempFileNameW) and leaves it when the replace
// fails.
std::vector<std::wstring> ReplaceByproducts(const std::wstring &folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(SystemName(folder + L"\\rf*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && found.nFileSizeHigh == 0 && found.nFileSizeLow == 0)
            names.emplace_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

// Removes the empty "rf*.tmp" files in `folder` that were not there
// `before` the failed replace, and that nobody holds: the ones it made.
void RemoveNewByproducts(const std::wstring &folder, const std::vector<std::wstring> &before)
{
    for (const std::wstring &name : ReplaceByproducts(folder)) {
        if (std::find(before.begin(), before.end(), name) != before.end())
            continue;
        HANDLE made = CreateFileW(SystemName(folder + L'\\' + name).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (made != INVALID_HANDLE_VALUE)
            CloseHandle(made);
    }
}

// The user's temporary folder, or empty when the system cannot say.
std::wstring TemporaryFolder()
{
    wchar_t temporary[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
    if (length == 0 || length > MAX_PATH)
        return {};
    return FolderOf(std::wstring(temporary, length));
}

// Puts the complete `scratch`, named in the target's folder, in the place of
// `systemName` under the caller's SignalsWait: the replace is the commit
// point. False, with the target as it was and `scratch` open again for an
// in-place rewrite, when the system refuses.
bool ReplaceWithScratch(
    Scratch &scratch, const std::wstring &systemName, const std::wstring &folder, const BY_HANDLE_FILE_INFORMATION &old)
{
    if (!scratch.Keep())
        RaiseWriteError();
    Descriptor closedScratch = std::move(scratch.fd);
    if (!closedScratch.Close())
        RaiseWriteError();
    // ReplaceFileW gives the new file the old one's attributes; set here
    // too, they are kept by a system whose ReplaceFileW only renames.
    SetFileAttributesW(scratch.systemName.c_str(), old.dwFileAttributes & kCarriedAttributes);
    if (!CommitSave())
        EndCancelledSave();
    const std::vector<std::wstring> before = ReplaceByproducts(folder);
    if (ReplaceFileW(systemName.c_str(), scratch.systemName.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
            nullptr)) {
        scratch.name.Keep();
        return true;
    }
    UndoCommit();
    RemoveNewByproducts(folder, before);
    // A replace the system refuses (a program began to hold the file
    // without sharing its deletion just now, a file system without it):
    // the in-place rewrite keeps the file as it is.
    HANDLE reopened = CreateFileW(scratch.systemName.c_str(), GENERIC_READ | DELETE, kShareAll, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (reopened == INVALID_HANDLE_VALUE)
        RaiseWriteError();
    MarkForDeletion(reopened, true);
    scratch.fd = Descriptor(DescriptorOf(reopened));
    if (!scratch.fd.Valid())
        RaiseWriteError();
    return false;
}

// Saves over the existing file open as `target`.
void ReplaceExistingFile(const std::string &path, const std::wstring &systemName, Descriptor target,
    const BY_HANDLE_FILE_INFORMATION &old, const std::function<void(int fd)> &write)
{
    const std::wstring folder = FolderOf(systemName);
    const std::wstring name = systemName.substr(folder.size() + 1);
    const std::wstring temporaryFolder = TemporaryFolder();
    Scratch scratch;
    DWORD folderError = OpenScratch(folder, L".orvella-", scratch);
    // A folder that takes no new file: the content waits in the user's
    // temporary folder for an in-place rewrite.
    if (folderError != 0 && (temporaryFolder.empty() || OpenScratch(temporaryFolder, L"orvella-", scratch) != 0))
        RaiseCreateError(path, static_cast<int>(folderError));
    RefuseWhileABackupWaits(path, folder, name, folderError != 0);
    {
        FlushedOnceComplete flushed(scratch.fd.Get());
        write(scratch.fd.Get());
    }
    // The new content is complete: Ctrl+C now waits for the save to end, or cancels it.
    SignalsWait finishing;
    std::optional<FileStatus> written = StatusOf(scratch.fd.Get());
    if (!written || !Flush(scratch.fd.Get()))
        RaiseWriteError();

    if (folderError == 0 && old.nNumberOfLinks == 1 && OthersLetItGo(systemName)
        && ReplaceWithScratch(scratch, systemName, folder, old))
        return;
    std::uint64_t oldSize = (std::uint64_t { old.nFileSizeHigh } << 32) | old.nFileSizeLow;
    std::vector<std::wstring> backupFolders { folder };
    if (!temporaryFolder.empty())
        backupFolders.push_back(temporaryFolder);
    RewriteInPlace(path, target.Get(), oldSize, scratch.fd.Get(), written->size, backupFolders, name);
    if (!target.Close())
        RaiseWriteError();
}

} // namespace

bool SavesToStandardOutput(const std::string &path)
{
    std::optional<FileStatus> named = StatusOfPath(path);
    std::optional<FileStatus> out = StatusOf(1);
    return named && out && named->regular && out->regular && SameFile(*named, *out);
}

void SaveFileSafely(const std::string &path, const std::function<void(int fd)> &write)
{
    if (path.empty())
        RaiseCreateError(path, ERROR_PATH_NOT_FOUND);
    const std::wstring systemName = SystemName(path);
    // Again whenever the save before this one, waited for, replaced the file.
    for (;;) {
        DWORD attributes = GetFileAttributesW(systemName.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            DWORD error = GetLastError();
            if (error != ERROR_FILE_NOT_FOUND)
                RaiseCreateError(path, static_cast<int>(error));
            return CreateNewFile(path, systemName, write);
        }
        if (SavesToStandardOutput(path))
            return write(1);
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            RaiseCreateError(path, ERROR_ACCESS_DENIED); // what opening a folder as a file gives
        // A read-only file is read-only to every program: replacing it would
        // defeat the user's intent.
        if (attributes & FILE_ATTRIBUTE_READONLY)
            RaiseCreateError(path, ERROR_ACCESS_DENIED);

        // Others may go on reading and writing it, as on POSIX systems; a
        // program that holds it open without sharing makes this open fail,
        // before anything has changed.
        HANDLE handle = CreateFileW(systemName.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            RaiseCreateError(path, LastSystemError());
        Descriptor target(DescriptorOf(handle));
        if (!target.Valid())
            RaiseCreateError(path, LastSystemError());
        if (GetFileType(handle) != FILE_TYPE_DISK)
            return WriteInPlace(std::move(target), write);
        LockForSave(path, handle);
        BY_HANDLE_FILE_INFORMATION old;
        if (!GetFileInformationByHandle(handle, &old))
            RaiseCreateError(path, LastSystemError());
        // The save before may have replaced the file the name leads to.
        std::optional<FileStatus> named = StatusOfPath(path);
        std::optional<FileStatus> locked = StatusOf(target.Get());
        if (!named || !locked || !SameFile(*named, *locked))
            continue;
        return ReplaceExistingFile(path, systemName, std::move(target), old, write);
    }
}

} // namespace orvella
