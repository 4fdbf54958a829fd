// The KML entries of an archive on their way through the correction: read
// from the archive as they stand (never unpacked beyond the size their
// headers state), told from the other entries by their bytes where their
// name does not tell, and written, corrected, into the temporary file that
// the new archive is built from: deflated there on every core, or as they
// are for libzip to compress by another method.
#pragma once

#include "kmz/KmzArchive.h"
#include "kmz/ParallelDeflate.h"
#include "kmz/ZipSource.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <zip.h>

namespace orvella {

/// A KML entry read from the archive as it stands.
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
    PieceReader Open() const override;

private:
    zip_t *archive_;
    zip_uint64_t index_;
    std::uint64_t size_;
    std::string_view name_;
    std::string_view archiveName_;
    Progress progress_;
};

/// Whether the entry of `stat`, named neither ".kml" nor ".wpml", is a KML
/// document all the same: XML whose root is kml in a KML namespace. An entry
/// that cannot be read here is no document; it is copied as it is.
bool HoldsKmlDocument(zip_t *archive, const zip_stat_t &stat);

/// Where a corrected entry goes: deflated on every core into the temporary
/// file, or written there as it is for any other method.
class EntryOutput {
public:
    EntryOutput(int file, bool deflate);
    /// Where the correction writes the entry's unpacked bytes.
    StreamSink Sink();
    /// Ends the entry; returns its size in the file.
    std::uint64_t Finish();
    /// Its unpacked size and their CRC.
    std::uint64_t Size() const { return deflate_ ? deflate_->Size() : stored_; }
    std::uint32_t Crc() const { return deflate_ ? deflate_->Crc() : crc_; }

private:
    int file_;
    std::unique_ptr<ParallelDeflate> deflate_;
    std::uint64_t stored_ = 0;
    std::uint32_t crc_ = 0; // of the bytes written as they are
};

} // namespace orvella
