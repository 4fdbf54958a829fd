// Files as the rest of the core sees them: numbered descriptors, read and
// written in loops that finish the job or report the system's reason, and
// unnamed temporary files for bytes that wait. On Windows a descriptor is a
// C runtime number over a handle the W functions opened, so that every unit
// keeps passing plain ints; the reads and writes go to the handle itself.
// Names are UTF-8 everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace orvella {

/// The number of the last failure the system reported to this thread (errno
/// on POSIX, GetLastError() on Windows); the error texts take it.
int LastSystemError();

/// Every character that ends the folder part of a name: "/", and on Windows
/// "\\" too.
extern const char kPathDelimiters[];

/// `name` as this system tells names apart, for finding two names of one
/// file before either exists: the name itself on POSIX; on Windows, whose
/// file systems take letters of either case and either delimiter for one
/// name, with every letter in upper case and every delimiter "/".
std::string FileNameKey(const std::string &name);

/// Closes `fd`; false (with the system's reason) when the system reports a
/// late failure of the writes, as NFS may.
bool CloseFile(int fd);

/// An open descriptor that closes itself, for the units that open files of
/// their own (a save's temporary file, a KMZ's input and corrected entries).
class Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : fd_(fd)
    {
    }
    ~Descriptor()
    {
        if (fd_ >= 0)
            (void)CloseFile(fd_); // no late write failure shows here: a file written to is closed by Close()
    }
    Descriptor(Descriptor &&other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {
    }
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release() { return std::exchange(fd_, -1); }
    /// Closes the descriptor; false (with the system's reason) when the
    /// system reports a late failure of the writes.
    bool Close() { return CloseFile(std::exchange(fd_, -1)); }

private:
    int fd_;
};

/// Opens `path` for reading; -1 with the system's reason. With
/// `regularOnly`, the open never waits (a named pipe without a writer would
/// block it) and never makes a terminal the program's own.
int OpenForReading(const std::string &path, bool regularOnly);

/// One read of up to `size` bytes from the current position, repeated when
/// interrupted; 0 at the end, -1 with the system's reason.
std::ptrdiff_t ReadSome(int fd, char *buffer, std::size_t size);

/// Reads `size` bytes at `offset`, fewer only at the end of the file; -1
/// with the system's reason. The current position does not move.
std::ptrdiff_t ReadAt(int fd, void *buffer, std::size_t size, std::uint64_t offset);

/// Writes all `size` bytes at the current position; false with the
/// system's reason (a write that takes nothing counts as a failure).
bool WriteFully(int fd, const char *data, std::size_t size);

/// Writes all `size` bytes at `offset`; the current position does not move.
bool WriteFullyAt(int fd, const char *data, std::size_t size, std::uint64_t offset);

/// True when threads may read and write `fd` at offsets of their own at
/// once, each landing where it says: a regular file not opened for
/// appending. Not on Windows, whose writes at an offset go through the
/// descriptor's one file pointer.
bool TakesWritesAtOffsets(int fd);

/// Cuts or extends the file to `length` bytes and puts the position there.
bool SetLengthAndPosition(int fd, std::uint64_t length);

/// Asks the disk to start writing the `length` bytes at `offset` of `fd`
/// now, without waiting for them; only advice, which a pipe or a system
/// without it ignores.
void StartWritingBehind(int fd, std::uint64_t offset, std::uint64_t length);

/// Has the disk take every byte written to `fd` so far and waits until it
/// has; false with the system's reason.
bool FlushWritten(int fd);

/// A second descriptor for the same open file, closed apart from the first.
int DuplicateDescriptor(int fd);

/// What the units ask about an open file or a name.
struct FileStatus {
    bool regular = false;
    bool folder = false;
    std::uint64_t size = 0;
    std::uint64_t volume = 0; ///< with `index`, names the file itself
    std::uint64_t index = 0;
};

/// The status of the open file `fd`; empty with the system's reason.
std::optional<FileStatus> StatusOf(int fd);
/// The status of the file `path` leads to (links followed); empty with the
/// system's reason.
std::optional<FileStatus> StatusOfPath(const std::string &path);

inline bool SameFile(const FileStatus &a, const FileStatus &b)
{
    return a.volume == b.volume && a.index == b.index;
}

/// Creates the folder `path` (its parent must exist); true when made or
/// already a folder, false with the system's reason.
bool MakeFolder(const std::string &path);

/// The current position of `fd`; empty for a pipe, which has none.
std::optional<std::uint64_t> PositionOf(int fd);
/// Moves the position of `fd` to `offset`; false (with the system's reason)
/// for a pipe, which has none.
bool MovePosition(int fd, std::uint64_t offset);

/// True when `path` is a folder of the user's own that the user may create
/// files in.
bool IsOwnWritableFolder(const std::string &path);

/// An unnamed temporary file, open for reading and writing, that goes away
/// with its descriptor: in $TMPDIR, else /tmp (on Windows the user's
/// temporary folder). -1 when none can be made, the system's reason left
/// for LastSystemError.
int OpenUnnamedTemporaryFile();

} // namespace orvella
