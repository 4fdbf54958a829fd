#include "kmz/KmzArchive.h"

#include "anylayout/ExpatFeeder.h"
#include "anylayout/KmlRoot.h"
#include "base/CommandError.h"
#include "base/StreamLimits.h"
#include "files/FileReading.h"
#include "files/HeldBytes.h"
#include "files/SafeSave.h"
#include "kmz/ParallelDeflate.h"
#include "platform/Files.h"
#include "rules/KmlTargets.h"
#include "stream/LineRuleCount.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>
#include <zip.h>
#include <zlib.h>

namespace orvella {

namespace {

constexpr std::size_t kCopyPiece = std::size_t { 1 } << 20;

struct ArchiveDiscarder {
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveDiscarder>;

struct EntryCloser {
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};

ArchiveFault FaultOf(int zipError)
{
    switch (zipError) {
    case ZIP_ER_COMPNOTSUPP:
        return ArchiveFault::UnsupportedCompression;
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
        return ArchiveFault::Encrypted;
    case ZIP_ER_MEMORY:
        return ArchiveFault::TooLarge;
    default:
        // Every other failure (no archive where the signature promised one,
        // sizes or offsets that do not agree, a bad check sum or compressed
        // stream) is damage.
        return ArchiveFault::Damaged;
    }
}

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

// Bytes in memory, or a part of a file, read at any offset in pieces.
struct ByteRange {
    std::string_view bytes = {}; // when `fd` is not set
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

// A libzip source over a range: the archive as it was given, which libzip
// also writes the rebuilt archive through (to a descriptor, so that neither
// is ever held whole), or a corrected entry waiting in the temporary file.
struct RangeSource {
    ByteRange range;
    zip_stat_t stat = {}; // what the range holds, as libzip is told
    bool archive = false; // seekable and writable, as libzip needs an archive's source
    int out = -1;
    std::uint64_t readAt = 0;
    std::uint64_t writeAt = 0;
    std::uint64_t written = 0; // the end of what was written
    bool writeFailed = false;
    int writeError = 0; // the system's reason, kept from libzip's clean-up after the failure
    zip_error_t error {};

    static zip_int64_t Call(void *context, void *data, zip_uint64_t length, zip_source_cmd_t command)
    {
        auto &self = *static_cast<RangeSource *>(context);
        switch (command) {
        case ZIP_SOURCE_OPEN:
            self.readAt = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            zip_int64_t n = self.range.Read(self.readAt, data, length);
            if (n < 0) {
                zip_error_set(&self.error, ZIP_ER_READ, LastSystemError());
                return -1;
            }
            self.readAt += static_cast<std::uint64_t>(n);
            return n;
        }
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
        case ZIP_SOURCE_COMMIT_WRITE:
        case ZIP_SOURCE_ROLLBACK_WRITE:
        case ZIP_SOURCE_REMOVE:
            return 0;
        case ZIP_SOURCE_STAT: {
            zip_stat_t *stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &self.error);
            if (!stat)
                return -1;
            *stat = self.stat;
            return sizeof(*stat);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&self.error, data, length);
        case ZIP_SOURCE_SEEK: {
            zip_int64_t at = zip_source_seek_compute_offset(self.readAt, self.range.size, data, length, &self.error);
            if (at < 0)
                return -1;
            self.readAt = static_cast<std::uint64_t>(at);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(self.readAt);
        case ZIP_SOURCE_BEGIN_WRITE:
            if (self.out < 0) {
                zip_error_set(&self.error, ZIP_ER_RDONLY, 0);
                return -1;
            }
            self.writeAt = 0;
            self.written = 0;
            return 0;
        case ZIP_SOURCE_WRITE:
            return self.Write(static_cast<const char *>(data), length);
        case ZIP_SOURCE_SEEK_WRITE: {
            zip_int64_t at = zip_source_seek_compute_offset(self.writeAt, self.written, data, length, &self.error);
            if (at < 0)
                return -1;
            self.writeAt = static_cast<std::uint64_t>(at);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE:
            return static_cast<zip_int64_t>(self.writeAt);
        case ZIP_SOURCE_SUPPORTS:
            return self.archive ? ZIP_SOURCE_SUPPORTS_WRITABLE : ZIP_SOURCE_SUPPORTS_READABLE;
        default:
            zip_error_set(&self.error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    zip_int64_t Write(const char *bytes, zip_uint64_t length)
    {
        if (!WriteFullyAt(out, bytes, static_cast<std::size_t>(length), writeAt)) {
            writeFailed = true;
            writeError = LastSystemError();
            zip_error_set(&error, ZIP_ER_WRITE, writeError);
            return -1;
        }
        writeAt += length;
        written = std::max(written, writeAt);
        return static_cast<zip_int64_t>(length);
    }
};

// A source for the archive `range`, writing to `out` when libzip rebuilds it.
RangeSource ArchiveSource(const ByteRange &range, int out = -1)
{
    RangeSource source { .range = range, .stat = {}, .archive = true, .out = out };
    zip_stat_init(&source.stat);
    source.stat.valid = ZIP_STAT_SIZE;
    source.stat.size = range.size;
    return source;
}

// Opens the archive of `source`; throws the damaged-archive error when libzip
// cannot. Without ZIP_CHECKCONS: this libzip's comparison of the local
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
        zip_source_free(zipSource);
        int code = zip_error_code_zip(&error);
        zip_error_fini(&error);
        RaiseArchiveError(archiveName, {}, code);
    }
    zip_error_fini(&error);
    return archive;
}

// A corrected entry, waiting in the temporary file: deflated there when its
// method is deflate, otherwise as it is, for libzip to compress (or store).
struct CorrectedEntry {
    zip_uint64_t index;
    std::int32_t method;
    std::time_t mtime;
    std::uint64_t offset;
    std::uint64_t storedSize; // its bytes in the temporary file
    std::uint64_t size; // unpacked
    std::uint32_t crc;
};

// The source of a corrected entry: its bytes in the temporary file `file`,
// already deflated where the entry's method is deflate, so that libzip
// copies them as they are.
RangeSource CorrectedEntrySource(int file, const CorrectedEntry &entry)
{
    RangeSource source { .range = { .fd = file, .base = entry.offset, .size = entry.storedSize }, .stat = {} };
    zip_stat_t &stat = source.stat;
    zip_stat_init(&stat);
    bool deflated = entry.method == ZIP_CM_DEFLATE;
    stat.valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    stat.size = entry.size;
    stat.comp_method = deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
    stat.encryption_method = ZIP_EM_NONE;
    if (deflated) {
        stat.valid |= ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC;
        stat.comp_size = entry.storedSize;
        stat.crc = entry.crc;
    }
    return source;
}

// A KML entry read from the archive as it stands.
class ArchiveEntry final : public KmlEntry {
public:
    /// `progress` is told how many of its unpacked bytes each reading has read.
    ArchiveEntry(zip_t *archive, const zip_stat_t &stat, std::string_view archiveName, Progress progress)
        : archive_(archive)
        , index_(stat.index)
        , size_(stat.size)
        , name_(stat.name)
        , archiveName_(archiveName)
        , progress_(std::move(progress))
    {
    }
    std::string_view Name() const override { return name_; }
    PieceReader Open() const override
    {
        zip_file_t *opened = zip_fopen_index(archive_, index_, 0);
        if (!opened)
            RaiseArchiveError(archiveName_, name_, ErrorCode(archive_));
        std::shared_ptr<zip_file_t> file(opened, EntryCloser());
        return [this, file, read = std::uint64_t { 0 }](char *buffer, std::size_t size) mutable -> std::size_t {
            // One byte beyond the stated size is enough to know the entry
            // holds more: nothing is unpacked past it.
            std::uint64_t wanted = std::min<std::uint64_t>(size, size_ - std::min(read, size_) + 1);
            zip_int64_t n = zip_fread(file.get(), buffer, wanted);
            if (n < 0)
                RaiseArchiveError(archiveName_, name_, zip_error_code_zip(zip_file_get_error(file.get())));
            read += static_cast<std::uint64_t>(n);
            if (read > size_ || (n == 0 && read != size_))
                RaiseArchiveError(archiveName_, name_, ArchiveFault::Damaged);
            ReportProgress(progress_, read, size_);
            return static_cast<std::size_t>(n);
        };
    }

private:
    zip_t *archive_;
    zip_uint64_t index_;
    std::uint64_t size_;
    std::string_view name_;
    std::string_view archiveName_;
    Progress progress_;
};

// Where a corrected entry goes: deflated on every core into the temporary
// file, or written there as it is for any other method.
class EntryOutput {
public:
    EntryOutput(int file, bool deflate)
        : file_(file)
    {
        if (deflate)
            deflate_ = std::make_unique<ParallelDeflate>([this](std::string_view compressed) {
                WriteAll(file_, compressed.data(), compressed.size());
                stored_ += compressed.size();
            });
    }
    StreamSink Sink()
    {
        return StreamSink([this](std::string_view bytes) {
            if (deflate_) {
                deflate_->Write(bytes);
                return;
            }
            WriteAll(file_, bytes.data(), bytes.size());
            stored_ += bytes.size();
            crc_ = static_cast<std::uint32_t>(
                crc32_z(crc_, reinterpret_cast<const Bytef *>(bytes.data()), bytes.size()));
        });
    }
    /// Ends the entry; returns its size in the file.
    std::uint64_t Finish()
    {
        if (deflate_)
            deflate_->Finish();
        return stored_;
    }
    std::uint64_t Size() const { return deflate_ ? deflate_->Size() : stored_; }
    std::uint32_t Crc() const { return deflate_ ? deflate_->Crc() : crc_; }

private:
    int file_;
    std::unique_ptr<ParallelDeflate> deflate_;
    std::uint64_t stored_ = 0;
    std::uint32_t crc_ = 0; // of the bytes written as they are
};

// Writes all of `range` to `fd`; false (with the system's reason) when the range cannot be
// read, the write text when `fd` cannot be written.
bool CopyRange(const ByteRange &range, int fd)
{
    const std::size_t pieceSize = std::min(kCopyPiece, CurrentStreamLimits().readPiece);
    auto piece = std::make_unique_for_overwrite<char[]>(pieceSize);
    for (std::uint64_t at = 0; at < range.size;) {
        zip_int64_t n = range.Read(at, piece.get(), pieceSize);
        if (n <= 0)
            return false;
        WriteAll(fd, piece.get(), static_cast<std::size_t>(n));
        at += static_cast<std::uint64_t>(n);
    }
    return true;
}

// The records of an archive as they stand, for a copy in which only the
// corrected entries' records change. libzip rebuilds every header it writes
// from what it keeps of it, which loses what a header holds beyond that:
// a DOS date that is no valid date (Google Earth writes 1980-00-00), the
// UTF-8 flag of an ASCII name, an entry's data descriptor. So an archive of
// the plain kind that almost every KMZ is (no ZIP64 record, one disk, the
// central directory where its end record says, local records that do not
// overlap) is copied record by record instead: every byte that is not a
// corrected entry's data, CRC, sizes or offsets stays as it was.
class PlainArchive {
public:
    /// The records of the archive in `input` whose central directory libzip
    /// read as `count` entries; nothing when it is not a plain archive.
    static std::optional<PlainArchive> Read(const ByteRange &input, std::uint64_t count);

    /// Writes the archive to `out` with the data of each of `entries` (in
    /// the archive's order) replaced by its bytes in `corrected`; returns
    /// the bytes written, or nothing (with nothing written) when the
    /// archive would need ZIP64 records.
    std::optional<std::uint64_t> Write(
        const ByteRange &input, const std::vector<CorrectedEntry> &entries, int corrected, int out) const;

private:
    struct Record {
        std::size_t central; // where its central record starts in `directory_`
        std::uint64_t local; // where its local record starts in the archive
        std::uint64_t data; // where its data starts
        std::uint64_t end; // where its data (and data descriptor) end
        bool descriptorSignature; // the data descriptor starts with its signature
    };

    std::string directory_; // the central directory, as it stands
    std::uint64_t directoryAt_ = 0;
    std::string end_; // from the end of the directory to the end of the archive
    std::vector<Record> records_;
};

std::uint16_t Get16(const char *p)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8);
}

std::uint32_t Get32(const char *p)
{
    return static_cast<std::uint32_t>(Get16(p)) | static_cast<std::uint32_t>(Get16(p + 2)) << 16;
}

void Put32(char *p, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<char>(value >> (8 * i));
}

// Exactly `size` bytes of `range` at `offset`.
bool ReadExactly(const ByteRange &range, std::uint64_t offset, char *buffer, std::size_t size)
{
    if (offset > range.size || range.size - offset < size)
        return false;
    for (std::size_t done = 0; done < size;) {
        zip_int64_t n = range.Read(offset + done, buffer + done, size - done);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::uint16_t kDataDescriptorFlag = 0x0008;

std::optional<PlainArchive> PlainArchive::Read(const ByteRange &input, std::uint64_t count)
{
    // The end record: the last one whose comment reaches the end exactly.
    const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(input.size, kEndSize + 0xFFFF));
    std::string last(tail, '\0');
    if (tail < kEndSize || !ReadExactly(input, input.size - tail, last.data(), tail))
        return std::nullopt;
    std::size_t endAt = std::string::npos;
    for (std::size_t at = tail - kEndSize + 1; at-- > 0;) {
        if (Get32(&last[at]) == kEndSignature && at + kEndSize + Get16(&last[at + 20]) == tail) {
            endAt = at;
            break;
        }
    }
    if (endAt == std::string::npos)
        return std::nullopt;
    const char *end = &last[endAt];
    const std::uint64_t endOffset = input.size - tail + endAt;
    std::uint16_t entries = Get16(end + 10);
    std::uint32_t directorySize = Get32(end + 12);
    std::uint32_t directoryAt = Get32(end + 16);
    if (Get16(end + 4) != 0 || Get16(end + 6) != 0 || Get16(end + 8) != entries || entries != count || entries == 0xFFFF
        || directorySize == 0xFFFFFFFF || directoryAt == 0xFFFFFFFF
        || std::uint64_t { directoryAt } + directorySize != endOffset)
        return std::nullopt;
    // A ZIP64 end record may stand before it even where the fields fit.
    if (endAt >= 20 && Get32(&last[endAt - 20]) == kZip64LocatorSignature)
        return std::nullopt;

    PlainArchive archive;
    archive.directoryAt_ = directoryAt;
    archive.end_ = last.substr(endAt);
    archive.directory_.resize(directorySize);
    if (!ReadExactly(input, directoryAt, archive.directory_.data(), directorySize))
        return std::nullopt;
    const std::string &directory = archive.directory_;
    for (std::size_t at = 0; archive.records_.size() < entries;) {
        if (directory.size() - at < kCentralSize || Get32(&directory[at]) != kCentralSignature)
            return std::nullopt;
        const char *central = &directory[at];
        std::uint16_t flags = Get16(central + 8);
        std::uint32_t compressed = Get32(central + 20);
        std::uint32_t size = Get32(central + 24);
        std::size_t length = kCentralSize + Get16(central + 28) + Get16(central + 30) + Get16(central + 32);
        std::uint32_t local = Get32(central + 42);
        if (directory.size() - at < length || Get16(central + 34) != 0 || compressed == 0xFFFFFFFF || size == 0xFFFFFFFF
            || local == 0xFFFFFFFF)
            return std::nullopt;
        char header[kLocalSize];
        if (!ReadExactly(input, local, header, kLocalSize) || Get32(header) != kLocalSignature)
            return std::nullopt;
        Record record { .central = at,
            .local = local,
            .data = std::uint64_t { local } + kLocalSize + Get16(header + 26) + Get16(header + 28),
            .end = 0,
            .descriptorSignature = false };
        record.end = record.data + compressed;
        if (flags & kDataDescriptorFlag) {
            // A descriptor with or without its signature, which it must be
            // told from by the CRC and size it states.
            char descriptor[16];
            if (!ReadExactly(input, record.end, descriptor, 12))
                return std::nullopt;
            record.descriptorSignature = Get32(descriptor) == kDescriptorSignature;
            if (record.descriptorSignature && !ReadExactly(input, record.end, descriptor, 16))
                return std::nullopt;
            const char *values = descriptor + (record.descriptorSignature ? 4 : 0);
            if (Get32(values) != Get32(central + 16) || Get32(values + 4) != compressed)
                return std::nullopt;
            record.end += record.descriptorSignature ? 16 : 12;
        }
        if (record.end > directoryAt)
            return std::nullopt;
        archive.records_.push_back(record);
        at += length;
    }
    // Records that overlap, or one that holds another, are no plain archive.
    std::vector<const Record *> byPlace;
    for (const Record &record : archive.records_)
        byPlace.push_back(&record);
    std::sort(byPlace.begin(), byPlace.end(), [](const Record *a, const Record *b) { return a->local < b->local; });
    for (std::size_t i = 1; i < byPlace.size(); ++i) {
        if (byPlace[i]->local < byPlace[i - 1]->end)
            return std::nullopt;
    }
    return archive;
}

std::optional<std::uint64_t> PlainArchive::Write(
    const ByteRange &input, const std::vector<CorrectedEntry> &entries, int corrected, int out) const
{
    // Where each record goes: the bytes between records stay as they are,
    // and each corrected record moves those after it by what it grew.
    std::vector<std::size_t> byPlace(records_.size());
    for (std::size_t i = 0; i < byPlace.size(); ++i)
        byPlace[i] = i;
    std::sort(byPlace.begin(), byPlace.end(),
        [&](std::size_t a, std::size_t b) { return records_[a].local < records_[b].local; });
    std::vector<const CorrectedEntry *> replaced(records_.size(), nullptr);
    for (const CorrectedEntry &entry : entries)
        replaced[entry.index] = &entry;
    std::vector<std::uint64_t> moved(records_.size());
    std::int64_t shift = 0;
    for (std::size_t i : byPlace) {
        const Record &record = records_[i];
        moved[i] = record.local + static_cast<std::uint64_t>(shift);
        if (const CorrectedEntry *entry = replaced[i]) {
            std::uint64_t oldData = record.end - record.data;
            std::uint64_t newData = entry->storedSize + (oldData - Get32(&directory_[record.central + 20]));
            shift += static_cast<std::int64_t>(newData) - static_cast<std::int64_t>(oldData);
            if (entry->storedSize >= 0xFFFFFFFF || entry->size >= 0xFFFFFFFF)
                return std::nullopt;
        }
        if (moved[i] >= 0xFFFFFFFF)
            return std::nullopt;
    }
    const std::uint64_t directoryAt = directoryAt_ + static_cast<std::uint64_t>(shift);
    if (directoryAt >= 0xFFFFFFFF)
        return std::nullopt;

    std::uint64_t written = 0;
    auto write = [&](const char *bytes, std::size_t size) {
        WriteAll(out, bytes, size);
        written += size;
    };
    auto copy = [&](const ByteRange &range, std::uint64_t from, std::uint64_t to) {
        ByteRange part = range;
        part.base += from;
        part.size = to - from;
        part.bytes = range.bytes.empty() ? range.bytes : range.bytes.substr(static_cast<std::size_t>(from));
        if (!CopyRange(part, out))
            return false;
        written += to - from;
        return true;
    };
    std::uint64_t at = 0;
    for (std::size_t i : byPlace) {
        const Record &record = records_[i];
        const CorrectedEntry *entry = replaced[i];
        if (!entry)
            continue;
        if (!copy(input, at, record.local))
            return std::nullopt;
        const char *central = &directory_[record.central];
        const bool descriptor = Get16(central + 8) & kDataDescriptorFlag;
        // The local header with its name and extra fields, and the new
        // CRC and sizes where the header held the old ones.
        std::string header(static_cast<std::size_t>(record.data - record.local), '\0');
        if (!ReadExactly(input, record.local, header.data(), header.size()))
            return std::nullopt;
        // With a data descriptor, a header may leave any of them zero (zip
        // writing to a pipe states only the unpacked size there).
        const std::uint32_t values[]
            = { entry->crc, static_cast<std::uint32_t>(entry->storedSize), static_cast<std::uint32_t>(entry->size) };
        for (std::size_t field = 0; field < 3; ++field) {
            char *value = &header[14 + 4 * field];
            if (!descriptor || Get32(value) != 0)
                Put32(value, values[field]);
        }
        write(header.data(), header.size());
        if (!copy({ .fd = corrected, .base = entry->offset, .size = entry->storedSize }, 0, entry->storedSize))
            return std::nullopt;
        if (descriptor) {
            char bytes[16];
            std::size_t n = 0;
            if (record.descriptorSignature) {
                Put32(bytes, kDescriptorSignature);
                n = 4;
            }
            Put32(bytes + n, entry->crc);
            Put32(bytes + n + 4, static_cast<std::uint32_t>(entry->storedSize));
            Put32(bytes + n + 8, static_cast<std::uint32_t>(entry->size));
            write(bytes, n + 12);
        }
        at = record.end;
    }
    if (!copy(input, at, directoryAt_))
        return std::nullopt;
    std::string directory = directory_;
    for (std::size_t i = 0; i < records_.size(); ++i) {
        char *central = &directory[records_[i].central];
        if (const CorrectedEntry *entry = replaced[i]) {
            Put32(central + 16, entry->crc);
            Put32(central + 20, static_cast<std::uint32_t>(entry->storedSize));
            Put32(central + 24, static_cast<std::uint32_t>(entry->size));
        }
        Put32(central + 42, static_cast<std::uint32_t>(moved[i]));
    }
    write(directory.data(), directory.size());
    std::string end = end_;
    Put32(&end[16], static_cast<std::uint32_t>(directoryAt));
    write(end.data(), end.size());
    return written;
}

} // namespace

struct KmzArchive::State {
    std::string archiveName;
    Descriptor inputFile; // when the archive is read from a file
    ByteRange input;
    Descriptor corrected; // the corrected entries, one after the other
    std::vector<CorrectedEntry> entries;
    ShiftCounts counts;
    Descriptor built; // the new archive, when an entry changed
    std::uint64_t builtSize = 0;
    std::uint64_t entryCount = 0;

    void CorrectEntries(const KmlEntryCorrection &correct, const Progress &progress);
    void BuildArchive();
};

namespace {

// Whether the entry of `stat`, named neither ".kml" nor ".wpml", is a KML
// document all the same: XML whose root is kml in a KML namespace. An entry
// that cannot be read here is no document; it is copied as it is.
bool HoldsKmlDocument(zip_t *archive, const zip_stat_t &stat)
{
    std::string_view name = stat.name;
    if (name.ends_with('/') || stat.size == 0 || stat.encryption_method != ZIP_EM_NONE
        || !zip_compression_method_supported(stat.comp_method, 0))
        return false;
    zip_file_t *opened = zip_fopen_index(archive, stat.index, 0);
    if (!opened)
        return false;
    std::unique_ptr<zip_file_t, EntryCloser> file(opened);
    // The first bytes tell an image or a model from XML, which starts with
    // "<" after a byte-order mark and blanks: only XML is read further.
    constexpr std::size_t kFirstBytes = 256;
    auto piece = std::make_unique_for_overwrite<char[]>(kRootSearchLimit);
    zip_int64_t n = zip_fread(file.get(), piece.get(), kFirstBytes);
    if (n <= 0)
        return false;
    std::string_view first(piece.get(), static_cast<std::size_t>(n));
    if (first.starts_with("\xEF\xBB\xBF"))
        first.remove_prefix(3);
    std::size_t start = first.find_first_not_of(" \t\r\n");
    if (start == first.npos ? static_cast<std::size_t>(n) < kFirstBytes : first[start] != '<')
        return false;
    if (static_cast<std::size_t>(n) == kFirstBytes) {
        zip_int64_t more = zip_fread(file.get(), piece.get() + n, kRootSearchLimit - kFirstBytes);
        if (more < 0)
            return false;
        n += more;
    }
    RootElementFinder finder;
    finder.Feed({ piece.get(), static_cast<std::size_t>(n) });
    finder.Finish();
    return finder.QualifiedRoot() && IsKmlRootInKmlNamespace(*finder.QualifiedRoot());
}

} // namespace

void KmzArchive::State::CorrectEntries(const KmlEntryCorrection &correct, const Progress &progress)
{
    RangeSource source = ArchiveSource(input);
    ArchivePtr archive = OpenArchive(source, archiveName);
    bool anyKml = false;
    std::uint64_t end = 0; // of the temporary file
    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0)
        RaiseArchiveError(archiveName, {}, ErrorCode(archive.get()));
    entryCount = static_cast<std::uint64_t>(count);
    auto statOf = [&](zip_uint64_t index) {
        zip_stat_t stat;
        if (zip_stat_index(archive.get(), index, 0, &stat) != 0)
            RaiseArchiveError(archiveName, {}, ErrorCode(archive.get()));
        return stat;
    };
    // The documents: entries named as KML or WPML documents, and entries of
    // other names whose bytes are a KML document all the same. The resource
    // forks of a Mac are binary whatever they are called.
    std::vector<bool> documents(static_cast<std::size_t>(count));
    // Progress goes by the compressed bytes of the documents: an entry is
    // done in proportion to its unpacked bytes read (the line mode's count
    // reads it again, which takes it no further).
    std::uint64_t total = 0;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        zip_stat_t stat = statOf(index);
        if (IsAppleDoubleEntryName(stat.name))
            continue;
        if (IsDocumentEntryName(stat.name) || HoldsKmlDocument(archive.get(), stat)) {
            documents[index] = true;
            total += stat.comp_size;
        }
    }
    std::uint64_t done = 0;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        if (!documents[index])
            continue;
        zip_stat_t stat = statOf(index);
        std::string_view name = stat.name;
        anyKml = true;
        if (stat.encryption_method != ZIP_EM_NONE)
            RaiseArchiveError(archiveName, name, ArchiveFault::Encrypted);
        // The corrected entry is compressed again by the same method.
        if (!zip_compression_method_supported(stat.comp_method, 0)
            || !zip_compression_method_supported(stat.comp_method, 1))
            RaiseArchiveError(archiveName, name, ArchiveFault::UnsupportedCompression);

        if (corrected.Get() < 0)
            corrected = Descriptor(OpenSpoolFile());
        std::uint64_t entryDone = 0;
        ArchiveEntry entry(archive.get(), stat, archiveName, [&](std::uint64_t read, std::uint64_t size) {
            if (!progress || size == 0)
                return;
            auto part = static_cast<std::uint64_t>(static_cast<unsigned __int128>(stat.comp_size) * read / size);
            if (part <= entryDone)
                return;
            entryDone = part;
            ReportProgress(progress, done + entryDone, total);
        });
        EntryOutput output(corrected.Get(), stat.comp_method == ZIP_CM_DEFLATE);
        ShiftCounts entryCounts;
        try {
            entryCounts = correct(entry, output.Sink());
        } catch (const std::bad_alloc &) {
            RaiseArchiveError(archiveName, name, ArchiveFault::TooLarge);
        } catch (const std::length_error &) {
            RaiseArchiveError(archiveName, name, ArchiveFault::TooLarge);
        }
        counts.moved += entryCounts.moved;
        counts.unmoved += entryCounts.unmoved;
        counts.outOfRange += entryCounts.outOfRange;
        done += stat.comp_size;
        ReportProgress(progress, done, total);
        // An entry in which nothing moved stays as it was, compressed bytes
        // and all; what its correction wrote is dropped.
        if (entryCounts.moved == 0) {
            if (!SetLengthAndPosition(corrected.Get(), end))
                RaiseWriteError();
            continue;
        }
        std::uint64_t stored = output.Finish();
        entries.push_back({ .index = index,
            .method = stat.comp_method,
            .mtime = stat.mtime,
            .offset = end,
            .storedSize = stored,
            .size = output.Size(),
            .crc = output.Crc() });
        end += stored;
    }
    if (!anyKml)
        RaiseArchiveError(archiveName, {}, ArchiveFault::NoKml);
}

// libzip writes the new archive into a temporary file, whole, so that damage
// it meets while copying the other entries stops the correction before a
// byte of the archive is written anywhere else.
void KmzArchive::State::BuildArchive()
{
    if (entries.empty())
        return;
    built = Descriptor(OpenSpoolFile());
    // A plain archive is copied record by record; libzip rebuilds the others.
    bool copiedAsData = std::all_of(entries.begin(), entries.end(),
        [](const CorrectedEntry &entry) { return entry.method == ZIP_CM_DEFLATE || entry.method == ZIP_CM_STORE; });
    if (copiedAsData) {
        if (std::optional<PlainArchive> plain = PlainArchive::Read(input, entryCount)) {
            if (std::optional<std::uint64_t> size = plain->Write(input, entries, corrected.Get(), built.Get())) {
                builtSize = *size;
                corrected = Descriptor();
                return;
            }
            if (!SetLengthAndPosition(built.Get(), 0))
                RaiseWriteError();
        }
    }
    RangeSource source = ArchiveSource(input, built.Get());
    // The archive lets go of the entries' sources when it is freed: they
    // must outlive it.
    std::vector<std::unique_ptr<RangeSource>> sources;
    ArchivePtr archive = OpenArchive(source, archiveName);
    for (const CorrectedEntry &entry : entries) {
        sources.push_back(std::make_unique<RangeSource>(CorrectedEntrySource(corrected.Get(), entry)));
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t *replacement = zip_source_function_create(RangeSource::Call, sources.back().get(), &error);
        zip_error_fini(&error);
        if (!replacement)
            throw std::bad_alloc();
        if (zip_file_replace(archive.get(), entry.index, replacement, 0) != 0) {
            zip_source_free(replacement);
            RaiseArchiveError(archiveName, {}, ErrorCode(archive.get()));
        }
        // A replaced entry would otherwise get libzip's default method and the
        // time of this run. libzip holds every entry's time as the time_t it
        // reports and converts it back the same way for the entries it
        // copies, so handing that value back gives the same date and time.
        if (zip_set_file_compression(archive.get(), entry.index, entry.method, 0) != 0
            || zip_file_set_mtime(archive.get(), entry.index, entry.mtime, 0) != 0)
            RaiseArchiveError(archiveName, {}, ErrorCode(archive.get()));
    }
    if (zip_close(archive.get()) != 0) {
        if (source.writeFailed)
            RaiseWriteError(source.writeError);
        RaiseArchiveError(archiveName, {}, ErrorCode(archive.get()));
    }
    archive.release(); // zip_close has freed it
    builtSize = source.written;
    corrected = Descriptor(); // copied into the archive
}

bool IsZipArchive(std::string_view bytes)
{
    return bytes.starts_with(std::string_view("PK\3\4", 4));
}

namespace {

bool EndsWithInAnyCase(std::string_view name, std::string_view extension)
{
    if (name.size() < extension.size())
        return false;
    std::string_view tail = name.substr(name.size() - extension.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != extension[i])
            return false;
    }
    return true;
}

} // namespace

bool IsDocumentEntryName(std::string_view name)
{
    return EndsWithInAnyCase(name, ".kml") || EndsWithInAnyCase(name, ".wpml");
}

bool IsAppleDoubleEntryName(std::string_view name)
{
    std::size_t slash = name.rfind('/');
    std::string_view fileName = slash == name.npos ? name : name.substr(slash + 1);
    return name.starts_with("__MACOSX/") || fileName.starts_with("._");
}

KmzArchive::KmzArchive(std::unique_ptr<State> state)
    : state_(std::move(state))
{
}

KmzArchive::KmzArchive(KmzArchive &&) noexcept = default;
KmzArchive &KmzArchive::operator=(KmzArchive &&) noexcept = default;
KmzArchive::~KmzArchive() = default;

KmzArchive KmzArchive::Correct(
    std::string_view archiveName, std::string_view bytes, const KmlEntryCorrection &correct, const Progress &progress)
{
    auto state = std::make_unique<State>();
    state->archiveName = archiveName;
    state->input.bytes = bytes;
    state->input.size = bytes.size();
    state->CorrectEntries(correct, progress);
    state->BuildArchive();
    return KmzArchive(std::move(state));
}

KmzArchive KmzArchive::Correct(std::string_view archiveName, int fd, std::string_view start,
    const KmlEntryCorrection &correct, const Progress &progress)
{
    auto state = std::make_unique<State>();
    state->archiveName = archiveName;
    ByteRange &input = state->input;
    std::optional<std::uint64_t> at = PositionOf(fd);
    std::optional<FileStatus> info = StatusOf(fd);
    if (info && info->regular && at && *at >= start.size()) {
        // A file is read where it stands, from where `start` began.
        state->inputFile = Descriptor(DuplicateDescriptor(fd));
        input.fd = state->inputFile.Get();
        if (input.fd < 0)
            RaiseOpenError(archiveName, LastSystemError());
        input.base = *at - start.size();
        input.size = std::max(info->size, *at) - input.base;
    } else {
        // A pipe cannot be read again, and an archive's directory stands at
        // its end: it is copied into a temporary file first.
        state->inputFile = Descriptor(OpenSpoolFile());
        input.fd = state->inputFile.Get();
        WriteAll(input.fd, start.data(), start.size());
        input.size = start.size();
        const std::size_t pieceSize = std::min(kCopyPiece, CurrentStreamLimits().readPiece);
        auto piece = std::make_unique_for_overwrite<char[]>(pieceSize);
        while (std::size_t n = ReadPiece(fd, piece.get(), pieceSize, archiveName)) {
            WriteAll(input.fd, piece.get(), n);
            input.size += n;
        }
    }
    state->CorrectEntries(correct, progress);
    state->BuildArchive();
    return KmzArchive(std::move(state));
}

ShiftCounts KmzArchive::Counts() const
{
    return state_->counts;
}

void KmzArchive::WriteTo(int fd) const
{
    const State &state = *state_;
    // An archive in which nothing changed is written as it was given.
    if (state.entries.empty()) {
        if (!CopyRange(state.input, fd))
            RaiseOpenError(state.archiveName, LastSystemError());
        return;
    }
    if (!CopyRange({ .fd = state.built.Get(), .size = state.builtSize }, fd))
        RaiseWriteError();
}

} // namespace orvella
