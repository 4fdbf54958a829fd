#include "Correction.h"

#include "anylayout/KmlRoot.h"
#include "base/CommandError.h"
#include "files/HeldBytes.h"
#include "files/SafeSave.h"
#include "lines/Document.h"
#include "platform/Files.h"
#include "stream/LineRuleCount.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace orvella {

FileKind KindOfFile(std::string_view start)
{
    return IsZipArchive(start) ? FileKind::KmzArchive : FileKind::KmlText;
}

DocumentFile ReadDocumentFile(const std::string &name, FileKinds kinds, const Progress &progress)
{
    Descriptor opened(OpenFileForReading(name, kinds));
    int fd = opened.Get();
    // The first bytes are looked at where they stand, so that the read
    // below still starts at the beginning; a pipe, which cannot be looked
    // at so, is taken for a text.
    char start[4];
    DocumentFile file;
    file.archive = ReadAt(fd, start, sizeof start, 0) == sizeof start
        && KindOfFile({ start, sizeof start }) == FileKind::KmzArchive;
    file.bytes = ReadAllFileBytes(fd, name, progress, file.archive);
    RefuseTextEndingAtNul(file.bytes, name);
    return file;
}

namespace {

// The line mode's counts made whole: `unmoved` becomes what the any-layout
// rules would move beyond the line rule. That is nothing when the layout
// proves it (`covered()`, and no line of a block left as it was); otherwise
// `countAgain` counts it in a second reading of the document, which the
// common layout is spared.
template <typename Covered>
void CountWhatIsLeft(ShiftCounts &counts, Covered covered, const std::function<std::size_t()> &countAgain)
{
    counts.unmoved = counts.unmoved == 0 && covered() ? 0 : countAgain();
}

// The streamed correction of one KML document in `mode`; `countAgain` makes
// the line mode's second reading.
ShiftCounts CorrectKml(const StreamSource &source, CorrectionMode mode, ShiftAmount north, ShiftAmount east,
    const StreamSink &out, bool holdUntilFirstMove, const std::function<std::size_t()> &countAgain,
    std::optional<ShiftOffsets> *sharedOffsets = nullptr)
{
    if (mode == CorrectionMode::AnyLayout)
        return ShiftAnyLayoutStream(source, north, east, out, holdUntilFirstMove, kParserMemoryBudget, sharedOffsets);
    LineRuleCoverage coverage;
    ShiftCounts counts = ShiftStream(source, north, east, out, holdUntilFirstMove, coverage, sharedOffsets);
    CountWhatIsLeft(
        counts, [&] { return coverage.Covers(); }, countAgain);
    return counts;
}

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
    corrected.counts_ = ShiftCoordinates(src, north, east, dst,
        [&](std::uint64_t done, std::uint64_t) { ReportProgress(progress, std::min(done, lines), total); });
    CountWhatIsLeft(
        corrected.counts_, [&] { return LineRuleCovers(text); },
        [&] {
            return CountLeftByLineRule(
                text, [&](std::uint64_t done, std::uint64_t) { ReportProgress(progress, lines + done, total); });
        });
    ReportProgress(progress, total, total);
    if (corrected.counts_.moved == 0 && corrected.counts_.unmoved == 0)
        RefuseNonKml(name, RootElementOf(text));
    corrected.output_ = &dst;
    return corrected;
}

CorrectedDocument CorrectArchive(std::string_view archiveName, std::string_view bytes, CorrectionMode mode,
    ShiftAmount north, ShiftAmount east, const Progress &progress)
{
    KmzArchive archive = KmzArchive::Correct(
        archiveName, bytes, ShiftEachEntry(std::string(archiveName), north, east, mode), progress);
    CorrectedDocument corrected;
    corrected.counts_ = archive.Counts();
    corrected.output_ = std::move(archive);
    return corrected;
}

KmlEntryCorrection ShiftEachEntry(std::string archiveName, ShiftAmount north, ShiftAmount east, CorrectionMode mode)
{
    // One pair of offsets for the whole archive, so that documents which
    // describe the same place (a mission's template and the route flown)
    // move together: the first latitude that fixes them, in archive order.
    auto offsets = std::make_shared<std::optional<ShiftOffsets>>();
    return [archiveName = std::move(archiveName), north, east, mode, offsets](
               const KmlEntry &entry, const StreamSink &out) -> ShiftCounts {
        // Errors in the document name it as the archive's path to the entry.
        std::string name = archiveName + '/' + std::string(entry.Name());
        StreamSource source { .fd = -1, .name = name, .start = {}, .spool = -1, .read = entry.Open() };
        try {
            return CorrectKml(
                source, mode, north, east, out, false, [&] { return CountLeftByLineRule(entry.Open(), name); },
                offsets.get());
        } catch (const CommandError &e) {
            if (e.Kind() != FailureKind::NulByte)
                throw;
            throw CommandError(
                Failure { .kind = FailureKind::NulByte, .path = archiveName, .entry = std::string(entry.Name()) });
        }
    };
}

ShiftCounts CorrectFile(
    const StreamedFile &in, CorrectionMode mode, ShiftAmount north, ShiftAmount east, int out, bool holdUntilFirstMove)
{
    if (KindOfFile(in.start) == FileKind::KmzArchive) {
        KmzArchive kmz = KmzArchive::Correct(
            in.name, in.fd, in.start, ShiftEachEntry(std::string(in.name), north, east, mode), in.progress);
        if (kmz.Counts().moved > 0)
            kmz.WriteTo(out);
        return kmz.Counts();
    }
    // The line mode's count may need a second reading, known only at the
    // document's end. A file is simply read again from where it started. A
    // pipe cannot be, so what is read from it is copied as it goes into a
    // spool file, which the second reading takes instead and which
    // disappears with the run whatever happens. This keeps memory bounded,
    // and costs the common case (a layout that proves the count) one copy
    // into the page cache, where counting in the same pass would parse every
    // document as XML on top of the correction.
    Descriptor spool(mode == CorrectionMode::LineRule && !in.rewind ? OpenSpoolFile() : -1);
    std::uint64_t read = 0; // what the correction read, which the count reads again
    Progress reading = [&](std::uint64_t done, std::uint64_t total) {
        read = done;
        ReportProgress(in.progress, done, total);
    };
    StreamSource source { in.fd, in.name, in.start, spool.Get(), reading, in.size };
    // The count can fail too (out of memory, a read error); it is made
    // before the correction returns, so that a save still leaves its target
    // as it was then.
    return CorrectKml(source, mode, north, east, out, holdUntilFirstMove, [&] {
        if (!spool.Valid())
            in.rewind();
        else if (!MovePosition(spool.Get(), 0))
            RaiseWriteError();
        if (in.startCounting)
            in.startCounting();
        return CountLeftByLineRule(spool.Valid() ? spool.Get() : in.fd, in.name, in.progress, read);
    });
}

} // namespace orvella
