#include "kmz/KmzArchive.h"

#include "kmz/KmlEntries.h"
#include "kmz/PlainArchive.h"
#include "kmz/ZipSource.h"

#include "base/CommandError.h"
#include "base/StreamLimits.h"
#include "files/FileReading.h"
#include "files/HeldBytes.h"
#include "files/SafeSave.h"
#include "platform/Files.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>
#include <zip.h>

namespace orvella {

struct KmzArchive::State {
    std::string archiveName;
    Descriptor inputFile; // when the archive is read from a file
    ByteRange input;
    SpoolFile corrected; // the corrected entries, one after the other
    std::vector<CorrectedEntry> entries;
    ShiftCounts counts;
    SpoolFile built; // the new archive, when an entry changed
    std::uint64_t builtSize = 0;
    std::uint64_t entryCount = 0;
    std::uint64_t correctedEnd = 0; // of the temporary file
    std::uint64_t total = 0; // the compressed bytes of the documents
    std::uint64_t done = 0; // those corrected

    void CorrectEntries(const KmlEntryCorrection &correct, const Progress &progress);
    std::vector<bool> FindDocuments(zip_t *archive);
    void CorrectEntry(
        zip_t *archive, const zip_stat_t &stat, const KmlEntryCorrection &correct, const Progress &progress);
    void BuildArchive();
};

namespace {

zip_stat_t StatOf(zip_t *archive, zip_uint64_t index, std::string_view archiveName)
{
    zip_stat_t stat;
    if (zip_stat_index(archive, index, 0, &stat) != 0)
        RaiseArchiveError(archiveName, {}, ErrorCode(archive));
    return stat;
}

} // namespace

void KmzArchive::State::CorrectEntries(const KmlEntryCorrection &correct, const Progress &progress)
{
    RangeSource source = ArchiveSource(input);
    ArchivePtr archive = OpenArchive(source, archiveName);
    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0)
        RaiseArchiveError(archiveName, {}, ErrorCode(archive.get()));
    entryCount = static_cast<std::uint64_t>(count);
    std::vector<bool> documents = FindDocuments(archive.get());
    bool anyKml = false;
    for (zip_uint64_t index = 0; index < entryCount; ++index) {
        if (!documents[index])
            continue;
        anyKml = true;
        CorrectEntry(archive.get(), StatOf(archive.get(), index, archiveName), correct, progress);
    }
    if (!anyKml)
        RaiseArchiveError(archiveName, {}, ArchiveFault::NoKml);
}

// The documents: entries named as KML or WPML documents, and entries of
// other names whose bytes are a KML document all the same. The resource
// forks of a Mac are binary whatever they are called. Progress goes by the
// compressed bytes of the documents (`total`): an entry is done in
// proportion to its unpacked bytes read (the line mode's count reads it
// again, which takes it no further).
std::vector<bool> KmzArchive::State::FindDocuments(zip_t *archive)
{
    std::vector<bool> documents(static_cast<std::size_t>(entryCount));
    for (zip_uint64_t index = 0; index < entryCount; ++index) {
        zip_stat_t stat = StatOf(archive, index, archiveName);
        if (IsAppleDoubleEntryName(stat.name))
            continue;
        if (IsDocumentEntryName(stat.name) || HoldsKmlDocument(archive, stat)) {
            documents[index] = true;
            total += stat.comp_size;
        }
    }
    return documents;
}

// Corrects the document entry of `stat` into the temporary file, where it
// stays only when a coordinate of it moved.
void KmzArchive::State::CorrectEntry(
    zip_t *archive, const zip_stat_t &stat, const KmlEntryCorrection &correct, const Progress &progress)
{
    std::string_view name = stat.name;
    if (stat.encryption_method != ZIP_EM_NONE)
        RaiseArchiveError(archiveName, name, ArchiveFault::Encrypted);
    // The corrected entry is compressed again by the same method.
    if (!zip_compression_method_supported(stat.comp_method, 0)
        || !zip_compression_method_supported(stat.comp_method, 1))
        RaiseArchiveError(archiveName, name, ArchiveFault::UnsupportedCompression);
    if (!corrected.Valid())
        corrected = SpoolFile::Take();
    std::uint64_t entryDone = 0;
    ArchiveEntry entry(archive, stat, archiveName, [&](std::uint64_t read, std::uint64_t size) {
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
    // An entry in which nothing moved stays as it was, compressed bytes and
    // all; what its correction wrote is dropped.
    if (entryCounts.moved == 0) {
        if (!SetLengthAndPosition(corrected.Get(), correctedEnd))
            RaiseWriteError();
        return;
    }
    std::uint64_t stored = output.Finish();
    entries.push_back({ .index = stat.index,
        .method = stat.comp_method,
        .mtime = stat.mtime,
        .offset = correctedEnd,
        .storedSize = stored,
        .size = output.Size(),
        .crc = output.Crc() });
    correctedEnd += stored;
}

// libzip writes the new archive into a temporary file, whole, so that damage
// it meets while copying the other entries stops the correction before a
// byte of the archive is written anywhere else.
void KmzArchive::State::BuildArchive()
{
    if (entries.empty())
        return;
    built = SpoolFile::Take();
    // A plain archive is copied record by record; libzip rebuilds the others.
    bool copiedAsData = std::all_of(entries.begin(), entries.end(),
        [](const CorrectedEntry &entry) { return entry.method == ZIP_CM_DEFLATE || entry.method == ZIP_CM_STORE; });
    if (copiedAsData) {
        if (std::optional<PlainArchive> plain = PlainArchive::Read(input, entryCount)) {
            if (std::optional<std::uint64_t> size = plain->Write(input, entries, corrected.Get(), built.Get())) {
                builtSize = *size;
                corrected = SpoolFile();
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
    corrected = SpoolFile(); // copied into the archive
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
