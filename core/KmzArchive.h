// A KMZ is a ZIP archive holding one or more KML documents (doc.kml, often
// more in folders) beside the images and models they refer to. Correcting
// one means rewriting its KML entries and nothing else: every entry keeps its
// name, place, timestamp, attributes and compression method, and every entry
// that the correction leaves as it is keeps its compressed bytes too (it is
// copied without being unpacked). How a KML entry is corrected is the
// caller's business; this unit only opens, rebuilds and writes the archive.
//
// Everything happens in memory, through libzip: nothing is ever extracted
// to the disk, so an entry name can never lead outside anywhere. The new
// archive is built completely before a byte of it is written, so a damaged,
// encrypted or oversized entry stops the run with nothing written.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct zip_source;

namespace orvella {

/// True when `bytes` start with the signature of a ZIP archive's first entry
/// ("PK\3\4"), whatever the file is called.
bool IsZipArchive(std::string_view bytes);

/// True when the entry name ends in ".kml" in any mix of cases, in any folder.
bool IsKmlEntryName(std::string_view name);

/// True for the AppleDouble entries an archive made on a Mac holds beside the
/// real files: everything under "__MACOSX/" and every file whose name starts
/// with "._". They carry a file's resource fork, binary even when the name
/// ends in ".kml", so they are never documents.
bool IsAppleDoubleEntryName(std::string_view name);

/// Corrects one KML entry: its name in the archive and its bytes in, the
/// corrected bytes out. Whatever it throws ends the correction of the archive.
using KmlEntryCorrection = std::function<std::string(std::string_view entryName, std::string entryBytes)>;

/// A corrected archive, held in memory until it is written.
class KmzArchive {
public:
    /// Builds the copy of the ZIP archive `bytes` in which every KML entry is
    /// replaced by what `correct` makes of it, in the archive's order. Throws
    /// CommandError with an ArchiveErrorText naming `archiveName` (and the
    /// entry, where there is one) when the archive is damaged, holds no KML
    /// entry, or a KML entry is encrypted, compressed by an unknown method or
    /// too large for memory.
    static KmzArchive Correct(std::string_view archiveName, std::string_view bytes, const KmlEntryCorrection &correct);

    /// Writes the whole archive to an open descriptor; throws CommandError
    /// with the write text when not every byte could be written.
    void WriteTo(int fd) const;

private:
    struct SourceDeleter {
        void operator()(zip_source *source) const;
    };
    explicit KmzArchive(std::unique_ptr<zip_source, SourceDeleter> archive);
    std::unique_ptr<zip_source, SourceDeleter> archive_;
};

} // namespace orvella
