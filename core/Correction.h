// The correction of a document file, whichever program asks for it: the
// command line's input read and written in pieces, the window's document
// held in memory, and each KML entry of a KMZ archive. Here, and nowhere
// else, are chosen the kind of file (a KML text, or a ZIP archive whatever
// its name, a DJI mission among them), the mode (the line rule or the
// any-layout rules) and, in the line mode, whether what the line rule left
// must be counted in a second reading of the document or is proven nothing
// by its layout.
#pragma once

#include "anylayout/AnyLayout.h"
#include "base/ProgressReport.h"
#include "files/FileReading.h"
#include "kmz/KmzArchive.h"
#include "lines/LineList.h"
#include "rules/ShiftCoordinates.h"
#include "stream/ShiftStream.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvella {

/// Which rules find the coordinates: the line rule, or the any-layout rules.
enum class CorrectionMode { LineRule, AnyLayout };

/// The two kinds of document file.
enum class FileKind { KmlText, KmzArchive };

/// The kind of the file whose first bytes are `start` (four are enough): a
/// ZIP archive is known by its signature whatever the file is called, and
/// everything else is a text.
FileKind KindOfFile(std::string_view start);

/// A document file as read whole: a KML document's text, or a KMZ archive.
struct DocumentFile {
    FileBytes bytes;
    bool archive = false; ///< a ZIP archive, known by its first bytes whatever its name
};

/// Reads `name` whole, reporting the bytes read. An archive is read with
/// every byte; any other file is a text, and one whose text ends at a NUL
/// byte is refused (see RefuseTextEndingAtNul). Throws CommandError with the
/// open text when the file cannot be read.
DocumentFile ReadDocumentFile(const std::string &name, FileKinds kinds, const Progress &progress = {});

/// A corrected document, held in memory until it is written.
class CorrectedDocument {
public:
    /// What moved. In the line mode, `unmoved` counts the coordinates the
    /// any-layout rules would move that the line rule left where they were.
    const ShiftCounts &Counts() const { return counts_; }
    /// Writes it whole to an open descriptor, reporting how far it has come;
    /// throws CommandError with the write text when not every byte was written.
    void WriteTo(int fd, const Progress &progress = {}) const;
    /// Creates or replaces `path` with it safely (see SaveFileSafely).
    void SaveToFile(const std::string &path, const Progress &progress = {}) const;

private:
    friend CorrectedDocument CorrectLines(const LineList &src, std::string_view name, CorrectionMode mode,
        ShiftAmount north, ShiftAmount east, LineList &dst, const Progress &progress);
    friend CorrectedDocument CorrectArchive(std::string_view archiveName, std::string_view bytes, CorrectionMode mode,
        ShiftAmount north, ShiftAmount east, const Progress &progress);
    ShiftCounts counts_;
    // The line mode's lines (in the caller's list), the any-layout mode's bytes, or a rebuilt archive.
    std::variant<const LineList *, DocumentBytes, KmzArchive> output_;
};

/// The loaded KML document `src` corrected in `mode`; `name` names it in the
/// error texts. The line mode fills `dst`, which must outlive the result, and
/// reports the lines done; the any-layout mode reads the text the lines were
/// loaded from, reports the bytes done and empties `dst`. Throws CommandError
/// as ShiftCoordinates and ShiftAnyLayout do, and NotKml when the document's
/// root element is not kml and it gave no coordinate (or, in the any-layout
/// mode, is not well-formed XML): see RefuseNonKml.
CorrectedDocument CorrectLines(const LineList &src, std::string_view name, CorrectionMode mode, ShiftAmount north,
    ShiftAmount east, LineList &dst, const Progress &progress = {});

/// The KMZ archive `bytes` with each KML entry corrected as a KML document
/// in `mode`, and every other entry kept as it is (see ShiftEachEntry and
/// KmzArchive); the counts are those of all entries together. `bytes` must
/// outlive the result. Reports the archive's bytes corrected as
/// KmzArchive::Correct does. The archive's faults throw as
/// KmzArchive::Correct throws them.
CorrectedDocument CorrectArchive(std::string_view archiveName, std::string_view bytes, CorrectionMode mode,
    ShiftAmount north, ShiftAmount east, const Progress &progress = {});

/// The correction of each document entry of an archive as a separate KML
/// document would have it in `mode`, but with one pair of offsets for the
/// whole archive: those of the first latitude that fixes them, entries in
/// archive order, so that a mission's template and route move together. The
/// unmoved count of the line mode is what the any-layout rules would move
/// beyond it. A NUL byte is refused with the text that names `archiveName`
/// and the entry.
KmlEntryCorrection ShiftEachEntry(std::string archiveName, ShiftAmount north, ShiftAmount east, CorrectionMode mode);

/// A document file open for reading in pieces, as the command line reads its input.
struct StreamedFile {
    int fd; ///< read from here to its end
    std::string_view name; ///< the name its failures give
    std::string_view start; ///< its first bytes (four at least, unless it is shorter), already read from `fd`
    std::uint64_t size = 0; ///< the bytes it holds, `start` included; 0 when not known
    /// Puts `fd` back where `start` began, for a second reading; empty when
    /// the file cannot be read again (a pipe).
    std::function<void()> rewind = {};
    /// Told how many of `size` bytes are read; a second reading reports
    /// against the bytes the first one read.
    Progress progress = {};
    /// Called as a second reading starts.
    std::function<void()> startCounting = {};
};

/// Corrects the file `in` in `mode` and writes it to `out`: a KML text as it
/// is read, with memory that does not grow with it (a pipe that the line
/// mode's count must read again is copied into a spool file as it goes); a
/// KMZ archive is built whole and written only when a coordinate moved, so
/// that an archive in which nothing moved is never passed off as a
/// corrected one. With `holdUntilFirstMove` a text is held back too until a
/// coordinate has moved (see ShiftStream and ShiftAnyLayoutStream). Throws
/// CommandError as those and KmzArchive::Correct do.
ShiftCounts CorrectFile(
    const StreamedFile &in, CorrectionMode mode, ShiftAmount north, ShiftAmount east, int out, bool holdUntilFirstMove);

} // namespace orvella
