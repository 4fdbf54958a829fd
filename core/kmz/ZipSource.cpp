/*
 * Lets libzip read an archive or entry out of a ByteRange, and write a rebuilt archive to a
 * descriptor, through one callback. ArchiveSource or CorrectedEntrySource fills a RangeSource, and
 * libzip then drives it through Call, which splits the commands between reading and writing. Both
 * sides keep their own position but report through the same `error`. OpenArchive hands libzip the
 * address of the source, so the source must stay in place and outlive the archive. Failures leave
 * as CommandError, chosen from libzip's code.
 */
#include "kmz/ZipSource.h"

#include "base/StreamLimits.h"
#include "files/SafeSave.h"

#include <new>

namespace orvella {

namespace {

ArchiveFault FaultOf(int zipError)
{
    switch (zipError) {
    case ZIP_ER_COMPNOTSUPP:
        return ArchiveFault::UnsupportedCompression;
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
        return ArchiveFault::Encrypted;
    // Reached only with an entry name, since the caller turns a nameless ZIP_ER_MEMORY into the
    // plain out-of-memory failure first.
    case ZIP_ER_MEMORY:
        return ArchiveFault::TooLarge;
    default:
        // Every other failure (no archive where the signature promised one,
        // sizes or offsets that do not agree, a bad check sum or compressed
        // stream) is damage.
        return ArchiveFault::Damaged;
    }
}

} // namespace

[[noreturn]] void RaiseArchiveError(std::string_view archiveName, std::string_view entryName, ArchiveFault fault)
{
    throw CommandError(Failure { .kind = FailureKind::Archive,
        .path = std::string(archiveName),
        .entry = std::string(entryName),
        .archiveFault = fault });
}

[[noreturn]] void RaiseArchiveError(std::string_view archiveName, std::string_view entryName, int zipError)
{
    // Memory that runs out outside any one entry is the plain out-of-memory failure.
    if (zipError == ZIP_ER_MEMORY && entryName.empty())
        RaiseOutOfMemory();
    RaiseArchiveError(archiveName, entryName, FaultOf(zipError));
}

int ErrorCode(zip_t *archive)
{
    return zip_error_code_zip(zip_get_error(archive));
}

zip_int64_t RangeSource::Call(void *context, void *data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto &self = *static_cast<RangeSource *>(context);
    switch (command) {
    case ZIP_SOURCE_BEGIN_WRITE:
    case ZIP_SOURCE_WRITE:
    case ZIP_SOURCE_SEEK_WRITE:
    case ZIP_SOURCE_TELL_WRITE:
        return self.WriteCommand(data, length, command);
    default:
        return self.ReadCommand(data, length, command);
    }
}

zip_int64_t RangeSource::ReadCommand(void *data, zip_uint64_t length, zip_source_cmd_t command)
{
    switch (command) {
    case ZIP_SOURCE_OPEN:
        // Each open starts again at the front, so one source can be read through more than once.
        readAt = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // Read clamps to the range, so at its end this yields 0, which libzip takes as the end of
        // the data.
        zip_int64_t n = range.Read(readAt, data, length);
        if (n < 0) {
            zip_error_set(&error, ZIP_ER_READ, LastSystemError());
            return -1;
        }
        readAt += static_cast<std::uint64_t>(n);
        return n;
    }
    // The source owns neither its descriptors nor itself, so there is nothing to release. Written
    // bytes are already in `out`, so a commit has nothing left to do and a rollback leaves them
    // there.
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
    case ZIP_SOURCE_COMMIT_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
        return 0;
    case ZIP_SOURCE_STAT: {
        zip_stat_t *given = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error);
        if (!given)
            return -1;
        *given = stat;
        return sizeof(*given);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error, data, length);
    case ZIP_SOURCE_SEEK: {
        // Accepts only targets from 0 to range.size: SEEK_END with -22 in a range of 1000 bytes
        // gives 978.
        zip_int64_t at = zip_source_seek_compute_offset(readAt, range.size, data, length, &error);
        if (at < 0)
            return -1;
        readAt = static_cast<std::uint64_t>(at);
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(readAt);
    case ZIP_SOURCE_SUPPORTS:
        return archive ? ZIP_SOURCE_SUPPORTS_WRITABLE : ZIP_SOURCE_SUPPORTS_READABLE;
    default:
        zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

zip_int64_t RangeSource::WriteCommand(void *data, zip_uint64_t length, zip_source_cmd_t command)
{
    switch (command) {
    case ZIP_SOURCE_BEGIN_WRITE:
        if (out < 0) {
            zip_error_set(&error, ZIP_ER_RDONLY, 0);
            return -1;
        }
        writeAt = 0;
        written = 0;
        return 0;
    case ZIP_SOURCE_WRITE:
        return Write(static_cast<const char *>(data), length);
    case ZIP_SOURCE_SEEK_WRITE: {
        // Bounded by `written`, not by the range being read: after 500 bytes, a seek to 100
        // succeeds and one to 501 fails, so no gap can arise.
        zip_int64_t at = zip_source_seek_compute_offset(writeAt, written, data, length, &error);
        if (at < 0)
            return -1;
        writeAt = static_cast<std::uint64_t>(at);
        return 0;
    }
    default: // ZIP_SOURCE_TELL_WRITE
        return static_cast<zip_int64_t>(writeAt);
    }
}

zip_int64_t RangeSource::Write(const char *bytes, zip_uint64_t length)
{
    if (!WriteFullyAt(out, bytes, static_cast<std::size_t>(length), writeAt)) {
        writeFailed = true;
        writeError = LastSystemError();
        zip_error_set(&error, ZIP_ER_WRITE, writeError);
        return -1;
    }
    writeAt += length;
    // Going back to patch earlier bytes must not shrink the end: 30 bytes written at 100 when
    // `written` is 500 leave writeAt at 130 and `written` at 500.
    written = std::max(written, writeAt);
    return static_cast<zip_int64_t>(length);
}

RangeSource ArchiveSource(const ByteRange &range, int out)
{
    RangeSource source { .range = range, .stat = {}, .archive = true, .out = out };
    zip_stat_init(&source.stat);
    source.stat.valid = ZIP_STAT_SIZE;
    source.stat.size = range.size;
    return source;
}

// Without ZIP_CHECKCONS: this libzip's comparison of the local
// headers refuses the sound archives that zip writes to a pipe (sizes in the
// local header and in a data descriptor). Damage still shows when an entry
// is read or copied.
ArchivePtr OpenArchive(RangeSource &source, std::string_view archiveName)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *zipSource = zip_source_function_create(RangeSource::Call, &source, &error);
    if (!zipSource) {
        zip_error_fini(&error);
        throw std::bad_alloc();
    }
    ArchivePtr archive(zip_open_from_source(zipSource, source.out < 0 ? ZIP_RDONLY : 0, &error));
    if (!archive) {
        // libzip takes over the source only when the open succeeds, so after a failure it is still
        // ours to free.
        zip_source_free(zipSource);
        int code = zip_error_code_zip(&error);
        zip_error_fini(&error);
        // Throws, so the clean-up has to come before it.
        RaiseArchiveError(archiveName, {}, code);
    }
    zip_error_fini(&error);
    return archive;
}

RangeSource CorrectedEntrySource(int file, const CorrectedEntry &entry)
{
    RangeSource source { .range = { .fd = file, .base = entry.offset, .size = entry.storedSize }, .stat = {} };
    zip_stat_t &stat = source.stat;
    zip_stat_init(&stat);
    // Any other method is declared as stored, because the temporary file then holds the plain
    // bytes.
    bool deflated = entry.method == ZIP_CM_DEFLATE;
    stat.valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    stat.size = entry.size;
    stat.comp_method = deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
    stat.encryption_method = ZIP_EM_NONE;
    // An entry of 1000 bytes deflated to 300 gets size 1000, comp_size 300 and a range of 300
    // bytes. The check sum must be given here because libzip copies the deflated bytes without
    // unpacking them; for plain bytes it computes its own.
    if (deflated) {
        stat.valid |= ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC;
        stat.comp_size = entry.storedSize;
        stat.crc = entry.crc;
    }
    return source;
}

bool CopyRange(const ByteRange &range, int fd)
{
    const std::size_t pieceSize = std::min(kCopyPiece, CurrentStreamLimits().readPiece);
    auto piece = std::make_unique_for_overwrite<char[]>(pieceSize);
    for (std::uint64_t at = 0; at < range.size;) {
        zip_int64_t n = range.Read(at, piece.get(), pieceSize);
        // Inside the loop bytes are still due, so 0 means the file is shorter than the range;
        // going on would loop forever.
        if (n <= 0)
            return false;
        WriteAll(fd, piece.get(), static_cast<std::size_t>(n));
        at += static_cast<std::uint64_t>(n);
    }
    return true;
}

} // namespace orvella
