#include "kmz/PlainArchive.h"

#include "files/SafeSave.h"

#include <algorithm>

namespace orvella {

namespace {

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

} // namespace

// The copy on its way to its descriptor, counting the bytes written.
class PlainArchive::Copy {
public:
    explicit Copy(int out)
        : out_(out)
    {
    }
    void Write(const char *bytes, std::size_t size)
    {
        WriteAll(out_, bytes, size);
        written_ += size;
    }
    // The bytes of `range` from `from` to `to`, as they are.
    bool CopyPart(const ByteRange &range, std::uint64_t from, std::uint64_t to)
    {
        ByteRange part = range;
        part.base += from;
        part.size = to - from;
        part.bytes = range.bytes.empty() ? range.bytes : range.bytes.substr(static_cast<std::size_t>(from));
        if (!CopyRange(part, out_))
            return false;
        written_ += to - from;
        return true;
    }
    std::uint64_t Written() const { return written_; }

private:
    int out_;
    std::uint64_t written_ = 0;
};

std::optional<PlainArchive> PlainArchive::Read(const ByteRange &input, std::uint64_t count)
{
    PlainArchive archive;
    if (!archive.ReadDirectory(input, count))
        return std::nullopt;
    const std::uint16_t entries = Get16(&archive.end_[10]);
    for (std::size_t at = 0; archive.records_.size() < entries;) {
        Record record;
        std::size_t length = 0;
        if (!archive.ReadRecord(input, at, record, length))
            return std::nullopt;
        archive.records_.push_back(record);
        at += length;
    }
    if (archive.RecordsOverlap())
        return std::nullopt;
    return archive;
}

// The end record, the last one whose comment reaches the end exactly, and
// the central directory it places.
bool PlainArchive::ReadDirectory(const ByteRange &input, std::uint64_t count)
{
    const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(input.size, kEndSize + 0xFFFF));
    std::string last(tail, '\0');
    if (tail < kEndSize || !ReadExactly(input, input.size - tail, last.data(), tail))
        return false;
    std::size_t endAt = std::string::npos;
    for (std::size_t at = tail - kEndSize + 1; at-- > 0;) {
        if (Get32(&last[at]) == kEndSignature && at + kEndSize + Get16(&last[at + 20]) == tail) {
            endAt = at;
            break;
        }
    }
    if (endAt == std::string::npos)
        return false;
    const char *end = &last[endAt];
    const std::uint64_t endOffset = input.size - tail + endAt;
    std::uint16_t entries = Get16(end + 10);
    std::uint32_t directorySize = Get32(end + 12);
    std::uint32_t directoryAt = Get32(end + 16);
    if (Get16(end + 4) != 0 || Get16(end + 6) != 0 || Get16(end + 8) != entries || entries != count || entries == 0xFFFF
        || directorySize == 0xFFFFFFFF || directoryAt == 0xFFFFFFFF
        || std::uint64_t { directoryAt } + directorySize != endOffset)
        return false;
    // A ZIP64 end record may stand before it even where the fields fit.
    if (endAt >= 20 && Get32(&last[endAt - 20]) == kZip64LocatorSignature)
        return false;
    directoryAt_ = directoryAt;
    end_ = last.substr(endAt);
    directory_.resize(directorySize);
    return ReadExactly(input, directoryAt, directory_.data(), directorySize);
}

// The record whose central record starts at `at` in the directory, and the
// length of that central record.
bool PlainArchive::ReadRecord(const ByteRange &input, std::size_t at, Record &record, std::size_t &length) const
{
    const std::string &directory = directory_;
    if (directory.size() - at < kCentralSize || Get32(&directory[at]) != kCentralSignature)
        return false;
    const char *central = &directory[at];
    std::uint16_t flags = Get16(central + 8);
    std::uint32_t compressed = Get32(central + 20);
    std::uint32_t size = Get32(central + 24);
    length = kCentralSize + Get16(central + 28) + Get16(central + 30) + Get16(central + 32);
    std::uint32_t local = Get32(central + 42);
    if (directory.size() - at < length || Get16(central + 34) != 0 || compressed == 0xFFFFFFFF || size == 0xFFFFFFFF
        || local == 0xFFFFFFFF)
        return false;
    char header[kLocalSize];
    if (!ReadExactly(input, local, header, kLocalSize) || Get32(header) != kLocalSignature)
        return false;
    record = { .central = at,
        .local = local,
        .data = std::uint64_t { local } + kLocalSize + Get16(header + 26) + Get16(header + 28),
        .end = 0,
        .descriptorSignature = false };
    record.end = record.data + compressed;
    if ((flags & kDataDescriptorFlag) && !ReadDescriptor(input, central, record))
        return false;
    return record.end <= directoryAt_;
}

// A descriptor with or without its signature, which it must be told from by
// the CRC and size it states; `record` then ends after it.
bool PlainArchive::ReadDescriptor(const ByteRange &input, const char *central, Record &record) const
{
    char descriptor[16];
    if (!ReadExactly(input, record.end, descriptor, 12))
        return false;
    record.descriptorSignature = Get32(descriptor) == kDescriptorSignature;
    if (record.descriptorSignature && !ReadExactly(input, record.end, descriptor, 16))
        return false;
    const char *values = descriptor + (record.descriptorSignature ? 4 : 0);
    if (Get32(values) != Get32(central + 16) || Get32(values + 4) != Get32(central + 20))
        return false;
    record.end += record.descriptorSignature ? 16 : 12;
    return true;
}

// Records that overlap, or one that holds another, are no plain archive.
bool PlainArchive::RecordsOverlap() const
{
    std::vector<const Record *> byPlace;
    for (const Record &record : records_)
        byPlace.push_back(&record);
    std::sort(byPlace.begin(), byPlace.end(), [](const Record *a, const Record *b) { return a->local < b->local; });
    for (std::size_t i = 1; i < byPlace.size(); ++i) {
        if (byPlace[i]->local < byPlace[i - 1]->end)
            return true;
    }
    return false;
}

std::optional<std::uint64_t> PlainArchive::Write(
    const ByteRange &input, const std::vector<CorrectedEntry> &entries, int corrected, int out) const
{
    std::optional<Placement> placement = Place(entries);
    if (!placement)
        return std::nullopt;
    Copy copy(out);
    std::uint64_t at = 0;
    for (std::size_t i : placement->byPlace) {
        const Record &record = records_[i];
        const CorrectedEntry *entry = placement->replaced[i];
        if (!entry)
            continue;
        if (!copy.CopyPart(input, at, record.local) || !WriteRecord(input, record, *entry, corrected, copy))
            return std::nullopt;
        at = record.end;
    }
    if (!copy.CopyPart(input, at, directoryAt_))
        return std::nullopt;
    WriteDirectory(*placement, copy);
    return copy.Written();
}

// Where each record goes: the bytes between records stay as they are, and
// each corrected record moves those after it by what it grew. Nothing when
// the copy would need ZIP64 records.
std::optional<PlainArchive::Placement> PlainArchive::Place(const std::vector<CorrectedEntry> &entries) const
{
    Placement placement { .byPlace = std::vector<std::size_t>(records_.size()),
        .replaced = std::vector<const CorrectedEntry *>(records_.size(), nullptr),
        .moved = std::vector<std::uint64_t>(records_.size()),
        .directoryAt = 0 };
    for (std::size_t i = 0; i < records_.size(); ++i)
        placement.byPlace[i] = i;
    std::sort(placement.byPlace.begin(), placement.byPlace.end(),
        [&](std::size_t a, std::size_t b) { return records_[a].local < records_[b].local; });
    for (const CorrectedEntry &entry : entries)
        placement.replaced[entry.index] = &entry;
    std::int64_t shift = 0;
    for (std::size_t i : placement.byPlace) {
        const Record &record = records_[i];
        placement.moved[i] = record.local + static_cast<std::uint64_t>(shift);
        if (const CorrectedEntry *entry = placement.replaced[i]) {
            std::uint64_t oldData = record.end - record.data;
            std::uint64_t newData = entry->storedSize + (oldData - Get32(&directory_[record.central + 20]));
            shift += static_cast<std::int64_t>(newData) - static_cast<std::int64_t>(oldData);
            if (entry->storedSize >= 0xFFFFFFFF || entry->size >= 0xFFFFFFFF)
                return std::nullopt;
        }
        if (placement.moved[i] >= 0xFFFFFFFF)
            return std::nullopt;
    }
    placement.directoryAt = directoryAt_ + static_cast<std::uint64_t>(shift);
    if (placement.directoryAt >= 0xFFFFFFFF)
        return std::nullopt;
    return placement;
}

// The corrected entry's record: its local header with the new CRC and sizes
// where the header held the old ones, its data from `corrected`, and its
// data descriptor, if it has one.
bool PlainArchive::WriteRecord(
    const ByteRange &input, const Record &record, const CorrectedEntry &entry, int corrected, Copy &copy) const
{
    const char *central = &directory_[record.central];
    const bool descriptor = Get16(central + 8) & kDataDescriptorFlag;
    std::string header(static_cast<std::size_t>(record.data - record.local), '\0');
    if (!ReadExactly(input, record.local, header.data(), header.size()))
        return false;
    // With a data descriptor, a header may leave any of them zero (zip
    // writing to a pipe states only the unpacked size there).
    const std::uint32_t values[]
        = { entry.crc, static_cast<std::uint32_t>(entry.storedSize), static_cast<std::uint32_t>(entry.size) };
    for (std::size_t field = 0; field < 3; ++field) {
        char *value = &header[14 + 4 * field];
        if (!descriptor || Get32(value) != 0)
            Put32(value, values[field]);
    }
    copy.Write(header.data(), header.size());
    if (!copy.CopyPart({ .fd = corrected, .base = entry.offset, .size = entry.storedSize }, 0, entry.storedSize))
        return false;
    if (descriptor) {
        char bytes[16];
        std::size_t n = 0;
        if (record.descriptorSignature) {
            Put32(bytes, kDescriptorSignature);
            n = 4;
        }
        Put32(bytes + n, entry.crc);
        Put32(bytes + n + 4, static_cast<std::uint32_t>(entry.storedSize));
        Put32(bytes + n + 8, static_cast<std::uint32_t>(entry.size));
        copy.Write(bytes, n + 12);
    }
    return true;
}

// The central directory with the corrected entries' CRC and sizes and every
// record's new place, and the end record with the directory's.
void PlainArchive::WriteDirectory(const Placement &placement, Copy &copy) const
{
    std::string directory = directory_;
    for (std::size_t i = 0; i < records_.size(); ++i) {
        char *central = &directory[records_[i].central];
        if (const CorrectedEntry *entry = placement.replaced[i]) {
            Put32(central + 16, entry->crc);
            Put32(central + 20, static_cast<std::uint32_t>(entry->storedSize));
            Put32(central + 24, static_cast<std::uint32_t>(entry->size));
        }
        Put32(central + 42, static_cast<std::uint32_t>(placement.moved[i]));
    }
    copy.Write(directory.data(), directory.size());
    std::string end = end_;
    Put32(&end[16], static_cast<std::uint32_t>(placement.directoryAt));
    copy.Write(end.data(), end.size());
}

} // namespace orvella
