// What the KMZ correction asks of libzip, over bytes that are never held
// whole: a byte range (the caller's bytes, or a part of a file read at any
// offset), a libzip source over one that libzip reads an archive from and
// writes a rebuilt one through, and libzip's failures turned into the
// archive's error texts.
#pragma once

#include "base/CommandError.h"
#include "platform/Files.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <zip.h>

namespace orvella {

/// Read and copied this much at a time, at most.
inline constexpr std::size_t kCopyPiece = std::size_t { 1 } << 20;

struct ArchiveDiscarder {
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
/// An archive libzip opened, discarded unless it was closed.
using ArchivePtr = std::unique_ptr<zip_t, ArchiveDiscarder>;

struct EntryCloser {
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};

/// Throws the archive error of `fault`, naming `archiveName` and the entry.
[[noreturn]] void RaiseArchiveError(std::string_view archiveName, std::string_view entryName, ArchiveFault fault);
/// Throws the archive error that libzip's `zipError` stands for.
[[noreturn]] void RaiseArchiveError(std::string_view archiveName, std::string_view entryName, int zipError);
/// The error libzip last reported for `archive`.
int ErrorCode(zip_t *archive);

/// Bytes in memory, or a part of a file, read at any offset in pieces.
struct ByteRange {
    std::string_view bytes = {}; ///< when `fd` is not set
    int fd = -1;
    std::uint64_t base = 0;
    std::uint64_t size = 0;

    /// Up to `wanted` bytes from `offset` on, fewer at the range's end; -1 with the system's reason.
    zip_int64_t Read(std::uint64_t offset, void *buffer, std::uint64_t wanted) const
    {
        std::size_t n = static_cast<std::size_t>(std::min(wanted, size - std::min(offset, size)));
        if (fd < 0) {
            std::memcpy(buffer, bytes.data() + offset, n);
            return static_cast<zip_int64_t>(n);
        }
        return ReadAt(fd, buffer, n, base + offset);
    }
};

/// Writes all of `range` to `fd`; false (with the system's reason) when the
/// range cannot be read, the write text when `fd` cannot be written.
bool CopyRange(const ByteRange &range, int fd);

/// A libzip source over a range: the archive as it was given, which libzip
/// also writes the rebuilt archive through (to a descriptor, so that neither
/// is ever held whole), or a corrected entry waiting in the temporary file.
struct RangeSource {
    ByteRange range;
    zip_stat_t stat = {}; ///< what the range holds, as libzip is told
    bool archive = false; ///< seekable and writable, as libzip needs an archive's source
    int out = -1;
    std::uint64_t readAt = 0;
    std::uint64_t writeAt = 0;
    std::uint64_t written = 0; ///< the end of what was written
    bool writeFailed = false;
    int writeError = 0; ///< the system's reason, kept from libzip's clean-up after the failure
    zip_error_t error {};

    /// libzip's callback, `context` being the source.
    static zip_int64_t Call(void *context, void *data, zip_uint64_t length, zip_source_cmd_t command);

private:
    zip_int64_t ReadCommand(void *data, zip_uint64_t length, zip_source_cmd_t command);
    zip_int64_t WriteCommand(void *data, zip_uint64_t length, zip_source_cmd_t command);
    zip_int64_t Write(const char *bytes, zip_uint64_t length);
};

/// A source for the archive `range`, writing to `out` when libzip rebuilds it.
RangeSource ArchiveSource(const ByteRange &range, int out = -1);

/// Opens the archive of `source`; throws the damaged-archive error when
/// libzip cannot.
ArchivePtr OpenArchive(RangeSource &source, std::string_view archiveName);

/// A corrected entry, waiting in the temporary file: deflated there when its
/// method is deflate, otherwise as it is, for libzip to compress (or store).
struct CorrectedEntry {
    zip_uint64_t index;
    std::int32_t method;
    std::time_t mtime;
    std::uint64_t offset;
    std::uint64_t storedSize; ///< its bytes in the temporary file
    std::uint64_t size; ///< unpacked
    std::uint32_t crc;
};

/// The source of a corrected entry: its bytes in the temporary file `file`,
/// already deflated where the entry's method is deflate, so that libzip
/// copies them as they are.
RangeSource CorrectedEntrySource(int file, const CorrectedEntry &entry);

} // namespace orvella
