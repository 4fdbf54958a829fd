// A KMZ is a ZIP archive holding one or more KML documents (doc.kml, often
// more in folders) beside the images and models they refer to. A DJI
// waypoint mission is one too: wpmz/template.kml and wpmz/waylines.wpml, both
// KML with DJI's extension. The documents are the entries named ".kml" or
// ".wpml" and any other entry whose bytes are XML with a kml root in a KML
// namespace; never the resource forks of a Mac. Correcting an archive means
// rewriting its documents and nothing else: every entry in which the
// correction moved nothing keeps its records byte for byte (headers,
// compressed data, data descriptor), and a corrected one all of its headers
// but its CRC and sizes, as far as the archive's form allows (see
// KmzArchive::Correct).
//
// Nothing is ever held whole and nothing is extracted under a name, so an
// entry name can never lead outside anywhere: the archive is read where it
// stands (a file in pieces, or the caller's bytes), each document is
// unpacked, corrected and compressed again in pieces, on every core, into an
// unnamed temporary file, and the new archive is built from there and from
// the records it copies into another. The new archive is built completely before a byte of it is
// written, so a damaged or encrypted entry stops the run with nothing
// written; and an entry is never unpacked beyond the size its headers state.
#pragma once

#include "base/ProgressReport.h"
#include "rules/ShiftCoordinates.h"
#include "stream/ShiftStream.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace orvella {

/// True when `bytes` start with the signature of a ZIP archive's first entry
/// ("PK\3\4"), whatever the file is called.
bool IsZipArchive(std::string_view bytes);

/// True when the entry name ends in ".kml" or ".wpml" (DJI's waypoint
/// missions) in any mix of cases, in any folder.
bool IsDocumentEntryName(std::string_view name);

/// True for the AppleDouble entries an archive made on a Mac holds beside the
/// real files: everything under "__MACOSX/" and every file whose name starts
/// with "._". They carry a file's resource fork, binary even when the name
/// ends in ".kml", so they are never documents.
bool IsAppleDoubleEntryName(std::string_view name);

/// One KML entry of an archive, as its correction sees it.
class KmlEntry {
public:
    virtual ~KmlEntry() = default;
    /// Its name in the archive.
    virtual std::string_view Name() const = 0;
    /// A reader of its unpacked bytes from their start; each call starts a new
    /// reading. The reader throws the archive's damaged-entry error as soon as
    /// the bytes go beyond the size the headers state, and at their end when
    /// they fall short of it or fail their check sum.
    virtual PieceReader Open() const = 0;
};

/// Corrects one KML entry: reads it through `entry.Open()`, writes the
/// corrected bytes to `out` and returns its counts. An entry in which nothing
/// moved stays as it was, whatever was written. Whatever it throws ends the
/// correction of the archive.
using KmlEntryCorrection = std::function<ShiftCounts(const KmlEntry &entry, const StreamSink &out)>;

/// A corrected archive, built in a temporary file until it is written.
class KmzArchive {
public:
    /// Builds the copy of the ZIP archive `bytes` in which every document is
    /// replaced by what `correct` makes of it, in the archive's order. The
    /// copy is made record by record, so that every byte but a corrected
    /// entry's data, CRC and sizes and the offsets after it stays; an archive
    /// in the ZIP64 form, one whose records do not lie one after another as
    /// its directory says, or one with a corrected document compressed by a
    /// method other than deflate or store, is rebuilt by libzip instead, which
    /// keeps no invalid DOS date, no UTF-8 flag of an ASCII name and no data
    /// descriptor.
    /// `bytes` must stay as they are for as long as the archive is kept.
    /// Throws CommandError with an ArchiveErrorText naming `archiveName` (and
    /// the entry, where there is one) when the archive is damaged, holds no
    /// KML entry, or a KML entry is damaged, encrypted or compressed by an
    /// unknown method; with the write text when a temporary file cannot take
    /// the corrected entries or the new archive. `progress` is told how many
    /// of the compressed bytes of the KML entries are corrected (in
    /// proportion to the bytes of an entry unpacked so far).
    static KmzArchive Correct(std::string_view archiveName, std::string_view bytes, const KmlEntryCorrection &correct,
        const Progress &progress = {});
    /// The same for the archive in the open file `fd`, of which `start` holds
    /// the first bytes, already read: a file is read again, in pieces, from
    /// where they started; a pipe is first copied into a temporary file.
    static KmzArchive Correct(std::string_view archiveName, int fd, std::string_view start,
        const KmlEntryCorrection &correct, const Progress &progress = {});

    KmzArchive(KmzArchive &&) noexcept;
    KmzArchive &operator=(KmzArchive &&) noexcept;
    ~KmzArchive();

    /// The counts of every KML entry together.
    ShiftCounts Counts() const;

    /// Writes the whole archive to an open descriptor; throws CommandError
    /// with the write text when not every byte could be written.
    void WriteTo(int fd) const;

private:
    struct State;
    explicit KmzArchive(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace orvella
