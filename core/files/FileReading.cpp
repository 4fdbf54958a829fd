#include "files/FileReading.h"

#include "base/CommandError.h"
#include "base/LargeArray.h"

#include "platform/Files.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace orvella {

FileBytes::~FileBytes()
{
    if (data_)
        FreeLarge(data_, capacity_);
}

FileBytes::FileBytes(FileBytes &&other) noexcept
    : data_(std::exchange(other.data_, nullptr))
    , size_(std::exchange(other.size_, 0))
    , capacity_(std::exchange(other.capacity_, 0))
    , endsAtNul_(std::exchange(other.endsAtNul_, false))
{
}

FileBytes &FileBytes::operator=(FileBytes &&other) noexcept
{
    FileBytes old(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    endsAtNul_ = std::exchange(other.endsAtNul_, false);
    return *this;
}

namespace {

// Reads at most this much at a time and looks for a NUL in it at once, while
// it is still in the cache: a file of NUL bytes is refused after one piece.
constexpr std::size_t kReadPiece = std::size_t { 1 } << 20;

// The size a regular file claims; 0 for a pipe or a device, which claim none.
std::uint64_t ClaimedSize(int fd)
{
    std::optional<FileStatus> status = StatusOf(fd);
    return status && status->regular ? status->size : 0;
}

// The claimed size plus one byte, so that the read that finds the end needs
// no second buffer; 1 MiB when the size is unknown.
std::size_t FirstReadCapacity(std::uint64_t claimedSize)
{
    return claimedSize > 0 ? static_cast<std::size_t>(claimedSize) + 1 : kReadPiece;
}

} // namespace

std::size_t ReadPiece(int fd, char *buffer, std::size_t size, std::string_view name)
{
    std::ptrdiff_t n = ReadSome(fd, buffer, size);
    if (n < 0)
        RaiseOpenError(name, LastSystemError()); // never keep bytes that were not read from the file
    return static_cast<std::size_t>(n);
}

FileBytes ReadAllFileBytes(int fd, std::string_view name, const Progress &progress, bool keepNul)
{
    FileBytes bytes;
    // A file that grows while it is read moves the total on with it.
    std::uint64_t total = ClaimedSize(fd);
    bytes.capacity_ = FirstReadCapacity(total);
    bytes.data_ = static_cast<char *>(AllocateLarge(bytes.capacity_));
    for (;;) {
        if (bytes.size_ == bytes.capacity_) {
            // A pipe, or a file that grew while it was read: move to a block twice the size.
            std::size_t capacity = 2 * bytes.capacity_;
            char *larger = static_cast<char *>(AllocateLarge(capacity));
            std::memcpy(larger, bytes.data_, bytes.size_);
            FreeLarge(bytes.data_, bytes.capacity_);
            bytes.data_ = larger;
            bytes.capacity_ = capacity;
        }
        char *piece = bytes.data_ + bytes.size_;
        std::size_t n = ReadPiece(fd, piece, std::min(kReadPiece, bytes.capacity_ - bytes.size_), name);
        if (n == 0)
            break;
        if (const void *nul = keepNul ? nullptr : std::memchr(piece, '\0', n)) {
            bytes.size_ += static_cast<std::size_t>(static_cast<const char *>(nul) - piece);
            bytes.endsAtNul_ = true;
            break;
        }
        bytes.size_ += n;
        total = std::max<std::uint64_t>(total, bytes.size_);
        ReportProgress(progress, bytes.size_, total);
    }
    ReportProgress(progress, total, total);
    return bytes;
}

bool StartsAsUtf16OrUtf32(std::string_view firstBytes)
{
    using namespace std::string_view_literals;
    // The byte-order marks of UTF-16 big- and little-endian (the latter also
    // starts UTF-32 little-endian's) and of UTF-32 big-endian and its unusual
    // order; then "<" in UTF-16 of either order and in UTF-32 of the orders
    // that these do not already cover.
    constexpr std::string_view kStarts[] = { "\xFE\xFF"sv, "\xFF\xFE"sv, "\0\0\xFE\xFF"sv, "\0\0\xFF\xFE"sv, "\0<"sv,
        "<\0"sv, "\0\0\0<"sv, "\0\0<\0"sv };
    for (std::string_view start : kStarts) {
        if (firstBytes.starts_with(start))
            return true;
    }
    return false;
}

void RefuseOutputIntoInput(int inFd, int outFd, std::string_view name)
{
    std::optional<FileStatus> in = StatusOf(inFd), out = StatusOf(outFd);
    if (!in || !out || !in->regular || !out->regular || !SameFile(*in, *out))
        return;
    // An input already read to its end (an output that emptied it) takes nothing back.
    std::optional<std::uint64_t> at = PositionOf(inFd);
    if (at && *at >= in->size)
        return;
    throw CommandError(FailureKind::InputIsOutput, name);
}

void RequireRegularFile(const std::string &path)
{
    std::optional<FileStatus> status = StatusOfPath(path);
    if (status && !status->regular)
        throw CommandError(FailureKind::NotRegularFile, path);
}

int OpenFileForReading(const std::string &path, FileKinds kinds)
{
    if (kinds == FileKinds::Any) {
        int fd = OpenForReading(path, false);
        if (fd < 0)
            RaiseOpenError(path, LastSystemError());
        return fd;
    }
    // Looked at before it is opened, since opening a device can act on it;
    // then opened without waiting, since a named pipe without a writer
    // would block the open, and looked at again, since the name may have
    // been given to another file in between.
    RequireRegularFile(path);
    Descriptor fd(OpenForReading(path, true));
    if (!fd.Valid())
        RaiseOpenError(path, LastSystemError());
    std::optional<FileStatus> status = StatusOf(fd.Get());
    if (!status || !status->regular)
        throw CommandError(FailureKind::NotRegularFile, path);
    return fd.Release();
}

FileBytes ReadFileContents(const std::string &path, FileKinds kinds, const Progress &progress)
{
    Descriptor fd(OpenFileForReading(path, kinds));
    return ReadAllFileBytes(fd.Get(), path, progress);
}

} // namespace orvella
