// The correction of a whole document held in memory, as the window saves it
// and as every KML entry of a KMZ archive is corrected: the loaded document,
// a mode and the two shifts in; the corrected document, held until it is
// written, and the counts of what moved out. Both programs and both kinds of
// file choose between the two modes here and nowhere else.
#pragma once

#include "anylayout/AnyLayout.h"
#include "files/FileReading.h"
#include "kmz/KmzArchive.h"
#include "lines/LineList.h"
#include "base/ProgressReport.h"
#include "rules/ShiftCoordinates.h"

#include <string>
#include <string_view>
#include <variant>

namespace orvella {

/// Which rules find the coordinates: the line rule, or the any-layout rules.
enum class CorrectionMode { LineRule, AnyLayout };

/// A document file as read whole: a KML document's text, or a KMZ archive.
struct DocumentFile {
    FileBytes bytes;
    bool archive = false; ///< a ZIP archive, known by its first bytes whatever its name
};

/// Reads `name` whole, reporting the bytes read. An archive is read with
/// every byte; any other file is a text, and one whose text ends at a NUL
/// byte is refused as ReadDocument refuses it. Throws CommandError as
/// ReadDocument does.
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

} // namespace orvella
