#include "platform/Files.h"

#include "platform/Processors.h"
#include "platform/WindowsNames.h"

#include <algorithm>
#include <atomic>
#include <io.h>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

namespace orvella {

namespace {

// ReadFile and WriteFile take a 32-bit count.
constexpr std::size_t kMostAtOnce = std::size_t { 1 } << 30;

// ReadAt and PositionOf ask this first, because pipes and consoles have no position to read from
// or report.
bool IsDiskFile(HANDLE handle)
{
    return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK;
}

std::optional<std::uint64_t> FilePointer(HANDLE handle)
{
    LARGE_INTEGER zero {}, at {};
    if (!SetFilePointerEx(handle, zero, &at, FILE_CURRENT))
        return std::nullopt;
    return static_cast<std::uint64_t>(at.QuadPart);
}

bool MoveFilePointer(HANDLE handle, std::uint64_t to)
{
    LARGE_INTEGER at {};
    at.QuadPart = static_cast<LONGLONG>(to);
    return SetFilePointerEx(handle, at, nullptr, FILE_BEGIN);
}

OVERLAPPED At(std::uint64_t offset)
{
    OVERLAPPED overlapped {};
    // The offset travels as two 32-bit halves: 5 GiB, 0x140000000, gives Offset 0x40000000 and
    // OffsetHigh 1.
    overlapped.Offset = static_cast<DWORD>(offset);
    overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return overlapped;
}

// A read or write at an offset moves the file pointer of a handle opened
// for synchronous use; the pointer is put back, as pread and pwrite leave it.
class KeepFilePointer {
public:
    explicit KeepFilePointer(HANDLE handle)
        : handle_(handle)
        , at_(FilePointer(handle))
    {
    }
    ~KeepFilePointer()
    {
        // Without a position read at the start there is nothing to put back.
        if (at_) {
            // The caller reads the reason of a failed transfer only after this destructor has run,
            // so moving the pointer must not replace it.
            DWORD error = GetLastError();
            MoveFilePointer(handle_, *at_);
            SetLastError(error);
        }
    }
    bool Valid() const { return at_.has_value(); }

private:
    HANDLE handle_;
    std::optional<std::uint64_t> at_;
};

std::optional<FileStatus> StatusOfHandle(HANDLE handle)
{
    FileStatus status;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        // FILE_TYPE_UNKNOWN is both a valid answer and the sign of a failure, and only the last
        // error tells them apart. Callers must therefore set it to NO_ERROR before calling this
        // function.
        if (GetLastError() != NO_ERROR && GetFileType(handle) == FILE_TYPE_UNKNOWN)
            return std::nullopt;
        return status; // a pipe, a console or a device
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return std::nullopt;
    status.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status.regular = !status.folder;
    // The high half counts units of 4 GiB: high 1 and low 5 make 4294967301 bytes.
    status.size = (std::uint64_t { info.nFileSizeHigh } << 32) | info.nFileSizeLow;
    // Serial number and index play the part of device and inode on POSIX, so SameFile works
    // unchanged.
    status.volume = info.dwVolumeSerialNumber;
    status.index = (std::uint64_t { info.nFileIndexHigh } << 32) | info.nFileIndexLow;
    return status;
}

// Windows has no call that starts the disk on a file's cached pages without
// waiting for them (sync_file_range on Linux); its lazy writer starts on them
// by itself. Under wine nothing does: Linux's page cache keeps them until the
// save's flush writes them all at its end, after the correction. So a thread
// of its own flushes the file as it grows, through a handle of its own: on a
// handle opened for synchronous use Windows runs one call at a time, and a
// flush would hold up the writes. Windows itself gives no new handle to a
// file marked for deletion, as a save's temporary file is until it is kept;
// there the lazy writer and the save's flush do it all, as before. Every
// flush writes all that changed before it, so requests that come while one
// runs make one more, not one each.
class WriteBehind {
public:
    /// Starts a flush of `handle`'s file, or one more once the running one ends.
    void Start(HANDLE handle)
    {
        std::lock_guard<WorkerMutex> lock(mutex_);
        if (!thread_) {
            try {
                thread_ = std::make_unique<WorkerThread>([this] { Run(); });
            } catch (const std::system_error &) {
                return; // no thread: the save's own flush writes it all
            }
        }
        pending_ = handle;
        changed_.notify_all();
    }
    /// Drops what is asked for `handle` and waits for its running flush, so
    /// that no handle of this thread's outlives the caller's.
    void Forget(HANDLE handle)
    {
        std::unique_lock<WorkerMutex> lock(mutex_);
        if (pending_ == handle)
            pending_ = nullptr;
        changed_.wait(lock, [&] { return flushing_ != handle; });
    }

    /// The process's one, never destroyed: its thread ends with the process,
    /// which need not wait for a flush that is only advice.
    static WriteBehind &Instance()
    {
        static WriteBehind *instance = new WriteBehind;
        return *instance;
    }

private:
    void Run()
    {
        std::unique_lock<WorkerMutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return pending_ != nullptr; });
            HANDLE handle = std::exchange(pending_, nullptr);
            flushing_ = handle; // Forget waits: the handle stays open meanwhile
            lock.unlock();
            HANDLE own = ReOpenFile(handle, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
            if (own != INVALID_HANDLE_VALUE) {
                FlushFileBuffers(own);
                CloseHandle(own);
            }
            lock.lock();
            flushing_ = nullptr;
            changed_.notify_all();
        }
    }

    WorkerMutex mutex_;
    WorkerCondition changed_;
    HANDLE pending_ = nullptr;
    HANDLE flushing_ = nullptr;
    std::unique_ptr<WorkerThread> thread_;
};

} // namespace

const char kPathDelimiters[] = "\\/";

std::string FileNameKey(const std::string &name)
{
    // NTFS compares names through a case table of its own, which no locale
    // changes: the invariant locale's upper case is the nearest the API
    // offers (it maps "ä" and "Ä" alike, as NTFS does, where an
    // ASCII-only fold would not).
    std::wstring wide = Utf16(name);
    std::wstring key(wide.size(), L'\0');
    int length = wide.empty()
        ? 0
        : LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()), key.data(),
            static_cast<int>(key.size()), nullptr, nullptr, 0);
    if (length <= 0) {
        key = wide;
        for (wchar_t &c : key)
            c = c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
    } else {
        key.resize(static_cast<std::size_t>(length));
    }
    std::replace(key.begin(), key.end(), L'\\', L'/');
    return Utf8(key);
}

int LastSystemError()
{
    return static_cast<int>(GetLastError());
}

bool CloseFile(int fd)
{
    WriteBehind::Instance().Forget(HandleOf(fd));
    return _close(fd) == 0;
}

int OpenForReading(const std::string &path, bool)
{
    // Others may read, write, rename or remove the file meanwhile, as on
    // POSIX systems; this handle reads what was there.
    HANDLE handle
        = CreateFileW(SystemName(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    return DescriptorOf(handle);
}

std::ptrdiff_t ReadSome(int fd, char *buffer, std::size_t size)
{
    DWORD got = 0;
    // One call delivers at most 1 GiB even when `size` is larger, so a short count does not mean
    // the end; callers go on until 0.
    if (ReadFile(HandleOf(fd), buffer, static_cast<DWORD>(std::min(size, kMostAtOnce)), &got, nullptr))
        return got;
    // The writer of a pipe closed it: that is its end.
    DWORD error = GetLastError();
    return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : -1;
}

std::ptrdiff_t ReadAt(int fd, void *buffer, std::size_t size, std::uint64_t offset)
{
    HANDLE handle = HandleOf(fd);
    if (!IsDiskFile(handle)) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return -1;
    }
    // Lives until the function returns, so the position is restored on every way out below,
    // failures included.
    KeepFilePointer kept(handle);
    std::size_t done = 0;
    while (done < size) {
        // Each round needs its own offset: 3 GiB from offset 0 are read at 0, 1 GiB and 2 GiB when
        // every read is full.
        OVERLAPPED at = At(offset + done);
        DWORD got = 0;
        if (!ReadFile(handle, static_cast<char *>(buffer) + done,
                static_cast<DWORD>(std::min(size - done, kMostAtOnce)), &got, &at)) {
            // With an explicit offset, reading at the end of the file fails with this error
            // instead of succeeding with 0 bytes. It ends the loop normally, and the bytes read so
            // far are returned.
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            return -1;
        }
        if (got == 0)
            break;
        done += got;
    }
    return static_cast<std::ptrdiff_t>(done);
}

bool WriteFully(int fd, const char *data, std::size_t size)
{
    HANDLE handle = HandleOf(fd);
    while (size > 0) {
        DWORD put = 0;
        if (!WriteFile(handle, data, static_cast<DWORD>(std::min(size, kMostAtOnce)), &put, nullptr))
            return false;
        if (put == 0) {
            // The call succeeded and left no reason, so one is supplied, as EIO is on POSIX.
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        data += put;
        size -= put;
    }
    return true;
}

bool TakesWritesAtOffsets(int)
{
    return false;
}

bool WriteFullyAt(int fd, const char *data, std::size_t size, std::uint64_t offset)
{
    HANDLE handle = HandleOf(fd);
    // Restores the position after the last piece and keeps the last error that a failed write or
    // the zero-byte case below has set.
    KeepFilePointer kept(handle);
    for (std::size_t done = 0; done < size;) {
        OVERLAPPED at = At(offset + done);
        DWORD put = 0;
        if (!WriteFile(handle, data + done, static_cast<DWORD>(std::min(size - done, kMostAtOnce)), &put, &at))
            return false;
        if (put == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        done += put;
    }
    return true;
}

bool SetLengthAndPosition(int fd, std::uint64_t length)
{
    HANDLE handle = HandleOf(fd);
    // SetEndOfFile cuts or extends the file at the current pointer, so the move must come first;
    // it also leaves the position at `length`.
    return MoveFilePointer(handle, length) && SetEndOfFile(handle);
}

void StartWritingBehind(int fd, std::uint64_t, std::uint64_t)
{
    HANDLE handle = HandleOf(fd);
    if (IsDiskFile(handle))
        WriteBehind::Instance().Start(handle);
}

bool FlushWritten(int fd)
{
    return FlushFileBuffers(HandleOf(fd)) != 0;
}

int DuplicateDescriptor(int fd)
{
    HANDLE copy = INVALID_HANDLE_VALUE;
    // The copy has the same access and is not inherited by child processes. Both handles share one
    // file pointer, as duplicated descriptors do on POSIX.
    if (!DuplicateHandle(
            GetCurrentProcess(), HandleOf(fd), GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return -1;
    return DescriptorOf(copy);
}

std::optional<FileStatus> StatusOf(int fd)
{
    HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    // An error left by an earlier call would otherwise make StatusOfHandle take an unknown file
    // type for a failure.
    SetLastError(NO_ERROR);
    return StatusOfHandle(handle);
}

std::optional<FileStatus> StatusOfPath(const std::string &path)
{
    // No access asked for: only the file's attributes are read, which even a
    // file another program holds open without sharing gives.
    HANDLE handle = CreateFileW(SystemName(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // FILE_FLAG_BACKUP_SEMANTICS above is what lets the open succeed on a folder; without it,
    // folders would come back empty.
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    SetLastError(NO_ERROR);
    std::optional<FileStatus> status = StatusOfHandle(handle);
    // Closing the handle may change the last error, which the caller needs when `status` is empty.
    DWORD error = GetLastError();
    CloseHandle(handle);
    SetLastError(error);
    return status;
}

std::optional<std::uint64_t> PositionOf(int fd)
{
    HANDLE handle = HandleOf(fd);
    if (!IsDiskFile(handle))
        return std::nullopt;
    return FilePointer(handle);
}

bool MakeFolder(const std::string &path)
{
    std::wstring name = SystemName(path);
    if (CreateDirectoryW(name.c_str(), nullptr))
        return true;
    DWORD error = GetLastError();
    DWORD attributes = GetFileAttributesW(name.c_str());
    if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES
        && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return true;
    SetLastError(error);
    return false;
}

bool MovePosition(int fd, std::uint64_t offset)
{
    return MoveFilePointer(HandleOf(fd), offset);
}

bool IsOwnWritableFolder(const std::string &path)
{
    DWORD attributes = GetFileAttributesW(SystemName(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
        && !(attributes & FILE_ATTRIBUTE_READONLY);
}

int OpenUnnamedTemporaryFile()
{
    wchar_t folder[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0)
        return -1;
    if (length > MAX_PATH) {
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return -1;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Deleted when its last handle closes, even when the process is killed.
        HANDLE handle
            = CreateFileW(SystemName(UnusedName(folder, L"orvella-spool-")).c_str(), GENERIC_READ | GENERIC_WRITE,
                FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            int fd = DescriptorOf(handle);
            if (fd >= 0)
                return fd;
            break;
        }
        if (GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    return -1;
}

} // namespace orvella
