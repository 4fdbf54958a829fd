#include "DocumentCorrection.h"

#include "base/CommandError.h"
#include "lines/Document.h"
#include "anylayout/KmlRoot.h"
#include "stream/LineRuleCount.h"
#include "files/SafeSave.h"
#include "platform/Files.h"

#include <algorithm>
#include <cstdint>

namespace orvella {

DocumentFile ReadDocumentFile(const std::string &name, FileKinds kinds, const Progress &progress)
{
    Descriptor opened(OpenFileForReading(name, kinds));
    int fd = opened.Get();
    // The first bytes are looked at where they stand, so that the read
    // below still starts at the beginning; a pipe, which cannot be looked
    // at so, is taken for a text.
    char start[4];
    DocumentFile file;
    file.archive = ReadAt(fd, start, sizeof start, 0) == sizeof start && IsZipArchive({ start, sizeof start });
    file.bytes = ReadAllFileBytes(fd, name, progress, file.archive);
    RefuseTextEndingAtNul(file.bytes, name);
    return file;
}

namespace {

// Big enough to cost no time in system calls, small enough to report often.
constexpr std::size_t kWritePiece = std::size_t { 16 } << 20;

void WriteReporting(int fd, const DocumentBytes &bytes, const Progress &progress)
{
    for (std::size_t done = 0; done < bytes.size();) {
        std::size_t piece = std::min(kWritePiece, bytes.size() - done);
        WriteAll(fd, bytes.data() + done, piece);
        done += piece;
        ReportProgress(progress, done, bytes.size());
    }
    ReportProgress(progress, bytes.size(), bytes.size());
}

} // namespace

void CorrectedDocument::WriteTo(int fd, const Progress &progress) const
{
    if (const auto *lines = std::get_if<const LineList *>(&output_)) {
        (*lines)->WriteTo(fd, progress);
    } else if (const auto *bytes = std::get_if<DocumentBytes>(&output_)) {
        WriteReporting(fd, *bytes, progress);
    } else {
        // An archive is built whole in a temporary file and copied out from there.
        std::get<KmzArchive>(output_).WriteTo(fd);
        ReportProgress(progress, 1, 1);
    }
}

void CorrectedDocument::SaveToFile(const std::string &path, const Progress &progress) const
{
    SaveFileSafely(path, [this, &progress](int fd) { WriteTo(fd, progress); });
}

CorrectedDocument CorrectLines(const LineList &src, std::string_view name, CorrectionMode mode, ShiftAmount north,
    ShiftAmount east, LineList &dst, const Progress &progress)
{
    CorrectedDocument corrected;
    std::string_view text = src.LoadedText();
    if (mode == CorrectionMode::AnyLayout) {
        dst.Clear(); // it may share the loaded text, which this mode has no use for
        DocumentBytes bytes;
        try {
            corrected.counts_ = ShiftAnyLayout(text, name, north, east, bytes, progress);
        } catch (const CommandError &e) {
            // A web page is no XML either, most often: what it is says more.
            if (e.Kind() == FailureKind::NotWellFormed)
                RefuseNonKml(name, RootElementOf(text));
            throw;
        }
        if (corrected.counts_.moved == 0 && corrected.counts_.unmoved == 0)
            RefuseNonKml(name, RootElementOf(text));
        corrected.output_ = std::move(bytes);
        return corrected;
    }
    // One bar for the two passes: the lines shifted, then the text gone
    // through for what the line rule left, each unit a step.
    const std::uint64_t lines = src.Count();
    const std::uint64_t total = lines + text.size();
    ShiftCounts lineCounts = ShiftCoordinates(src, north, east, dst,
        [&](std::uint64_t done, std::uint64_t) { ReportProgress(progress, std::min(done, lines), total); });
    std::size_t left = CountLeftByLineRule(
        src, lineCounts, [&](std::uint64_t done, std::uint64_t) { ReportProgress(progress, lines + done, total); });
    ReportProgress(progress, total, total);
    corrected.counts_ = lineCounts;
    corrected.counts_.unmoved = left;
    if (corrected.counts_.moved == 0 && corrected.counts_.unmoved == 0)
        RefuseNonKml(name, RootElementOf(text));
    corrected.output_ = &dst;
    return corrected;
}

CorrectedDocument CorrectArchive(std::string_view archiveName, std::string_view bytes, CorrectionMode mode,
    ShiftAmount north, ShiftAmount east, const Progress &progress)
{
    KmzArchive archive = KmzArchive::Correct(archiveName, bytes,
        ShiftEachEntry(std::string(archiveName), north, east, mode == CorrectionMode::AnyLayout), progress);
    CorrectedDocument corrected;
    corrected.counts_ = archive.Counts();
    corrected.output_ = std::move(archive);
    return corrected;
}

} // namespace orvella
