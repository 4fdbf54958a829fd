// Reading a document's bytes: from a path or an open descriptor, up to the
// end or the first NUL byte (where a document's text ends), into uncleared
// memory (see LargeArray.h); and the checks that keep a read from waiting on a
// pipe or acting on a device.
#pragma once

#include "base/ProgressReport.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace orvella {

/// The bytes of a file as read into memory that was never cleared; what a
/// loaded list keeps when it is loaded from a file. Reading a text stops at
/// the first NUL byte, where the text ends, so that an endless device or a
/// huge file of NUL bytes costs no more than the first block read from it.
class FileBytes {
public:
    FileBytes() = default;
    ~FileBytes();
    FileBytes(FileBytes &&other) noexcept;
    FileBytes &operator=(FileBytes &&other) noexcept;
    FileBytes(const FileBytes &) = delete;
    FileBytes &operator=(const FileBytes &) = delete;

    const char *data() const { return data_; }
    std::size_t size() const { return size_; }
    operator std::string_view() const { return { data_, size_ }; }
    /// True when reading stopped at a NUL byte: the bytes before it are held
    /// and the rest of the file was never read.
    bool EndsAtNul() const { return endsAtNul_; }

private:
    friend FileBytes ReadAllFileBytes(int fd, std::string_view name, const Progress &progress, bool keepNul);
    char *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool endsAtNul_ = false;
};

/// Which files a read accepts: any that opens (pipes, devices and standard
/// input too), or regular files only, which are opened without waiting for
/// a writer and are the only files the window reads.
enum class FileKinds { Any, RegularOnly };

/// Reads a file up to its end or its first NUL byte into uncleared memory,
/// reporting the bytes read of the file's size; throws CommandError with the
/// open text when the file cannot be opened or read, and with the
/// not-a-regular-file text when `kinds` excludes it.
FileBytes ReadFileContents(const std::string &path, FileKinds kinds = FileKinds::Any, const Progress &progress = {});
/// Reads an open descriptor up to its end or, unless `keepNul` (for data
/// that is no text, such as an archive), its first NUL byte. Reports the
/// bytes read of the size a regular file claims; a read error throws the
/// open text for `name`.
FileBytes ReadAllFileBytes(int fd, std::string_view name, const Progress &progress = {}, bool keepNul = false);

/// Opens a file for reading and returns its descriptor; throws CommandError
/// with the open text, or the not-a-regular-file text when `kinds` excludes it.
int OpenFileForReading(const std::string &path, FileKinds kinds = FileKinds::Any);
/// One read() of up to `size` bytes, repeated when interrupted; 0 at the
/// end. A read error throws the open text for `name`.
std::size_t ReadPiece(int fd, char *buffer, std::size_t size, std::string_view name);

/// Something read in pieces: fills up to `size` bytes of `buffer` and returns
/// how many it filled, 0 at the end.
using PieceReader = std::function<std::size_t(char *buffer, std::size_t size)>;

/// True when `firstBytes`, a document's first bytes (four tell it all), show
/// it written in UTF-16 or UTF-32, with a byte-order mark or without one (its
/// first "<" then takes two or four bytes), as XML recognises an encoding
/// from a document's start. Both modes refuse such a document as one that
/// holds NUL bytes, before anything of it is parsed.
bool StartsAsUtf16OrUtf32(std::string_view firstBytes);

/// Throws CommandError with the input-is-output text for `name` when what is
/// written to `outFd` would land in the regular file that `inFd` reads, while
/// some of it is still to be read: standard output appending to the input,
/// or opened on it for writing in place. The output would be read back as
/// input, again and again.
void RefuseOutputIntoInput(int inFd, int outFd, std::string_view name);

/// Throws CommandError with the not-a-regular-file text when `path` (links
/// followed) exists but is a device, a pipe, a socket or a folder.
void RequireRegularFile(const std::string &path);

} // namespace orvella
