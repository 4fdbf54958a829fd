// The records of an archive as they stand, for a copy in which only the
// corrected entries' records change. libzip rebuilds every header it writes
// from what it keeps of it, which loses what a header holds beyond that: a
// DOS date that is no valid date (Google Earth writes 1980-00-00), the UTF-8
// flag of an ASCII name, an entry's data descriptor. So an archive of the
// plain kind that almost every KMZ is (no ZIP64 record, one disk, the
// central directory where its end record says, local records that do not
// overlap) is copied record by record instead: every byte that is not a
// corrected entry's data, CRC, sizes or offsets stays as it was.
#pragma once

#include "kmz/ZipSource.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvella {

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
    // Where the records go in the copy.
    struct Placement {
        std::vector<std::size_t> byPlace; // the records in the order they stand
        std::vector<const CorrectedEntry *> replaced; // by record, the entry that replaces it
        std::vector<std::uint64_t> moved; // by record, where it starts in the copy
        std::uint64_t directoryAt; // where the directory starts in the copy
    };
    class Copy;

    bool ReadDirectory(const ByteRange &input, std::uint64_t count);
    bool ReadRecord(const ByteRange &input, std::size_t at, Record &record, std::size_t &length) const;
    bool ReadDescriptor(const ByteRange &input, const char *central, Record &record) const;
    bool RecordsOverlap() const;
    std::optional<Placement> Place(const std::vector<CorrectedEntry> &entries) const;
    bool WriteRecord(
        const ByteRange &input, const Record &record, const CorrectedEntry &entry, int corrected, Copy &copy) const;
    void WriteDirectory(const Placement &placement, Copy &copy) const;

    std::string directory_; // the central directory, as it stands
    std::uint64_t directoryAt_ = 0;
    std::string end_; // from the end of the directory to the end of the archive
    std::vector<Record> records_;
};

} // namespace orvella
