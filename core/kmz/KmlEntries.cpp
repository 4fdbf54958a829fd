/*
 * Reads entries out of a zip archive through libzip and sends corrected ones to a file descriptor,
 * a piece at a time in both directions. The reader raises an error for an entry that does not
 * match its stated size, while the document test answers false to whatever it cannot read. On the
 * output side the sink either feeds the deflater, whose callback writes the file, or writes
 * directly and keeps the CRC itself. The sink has to be done before Finish() is called, and the
 * totals are read after that.
 */
#include "kmz/KmlEntries.h"

#include "anylayout/KmlRoot.h"
#include "files/SafeSave.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <zlib.h>

namespace orvella {

PieceReader ArchiveEntry::Open() const
{
    zip_file_t *opened = zip_fopen_index(archive_, index_, 0);
    if (!opened)
        RaiseArchiveError(archiveName_, name_, ErrorCode(archive_));
    std::shared_ptr<zip_file_t> file(opened, EntryCloser());
    // The reader holds `this`, so the entry must outlive it. Each Open() starts again at byte 0
    // with its own count.
    return [this, file, read = std::uint64_t { 0 }](char *buffer, std::size_t size) mutable -> std::size_t {
        // One byte beyond the stated size is enough to know the entry
        // holds more: nothing is unpacked past it.
        std::uint64_t wanted = std::min<std::uint64_t>(size, size_ - std::min(read, size_) + 1);
        // With size_ 10 and read 8, a 4096-byte buffer asks for 3 bytes: getting 3 makes read 11,
        // which the check below rejects.
        zip_int64_t n = zip_fread(file.get(), buffer, wanted);
        if (n < 0)
            RaiseArchiveError(archiveName_, name_, zip_error_code_zip(zip_file_get_error(file.get())));
        read += static_cast<std::uint64_t>(n);
        if (read > size_ || (n == 0 && read != size_))
            RaiseArchiveError(archiveName_, name_, ArchiveFault::Damaged);
        ReportProgress(progress_, read, size_);
        return static_cast<std::size_t>(n);
    };
}

bool HoldsKmlDocument(zip_t *archive, const zip_stat_t &stat)
{
    std::string_view name = stat.name;
    if (name.ends_with('/') || stat.size == 0 || stat.encryption_method != ZIP_EM_NONE
        || !zip_compression_method_supported(stat.comp_method, 0))
        return false;
    zip_file_t *opened = zip_fopen_index(archive, stat.index, 0);
    if (!opened)
        return false;
    std::unique_ptr<zip_file_t, EntryCloser> file(opened);
    // The first bytes tell an image or a model from XML, which starts with
    // "<" after a byte-order mark and blanks: only XML is read further.
    // The buffer for the rest is made only for those: most entries that are
    // not documents are images.
    constexpr std::size_t kFirstBytes = 256;
    char firstBytes[kFirstBytes];
    zip_int64_t n = zip_fread(file.get(), firstBytes, kFirstBytes);
    if (n <= 0)
        return false;
    std::string_view first(firstBytes, static_cast<std::size_t>(n));
    if (first.starts_with("\xEF\xBB\xBF"))
        first.remove_prefix(3);
    std::size_t start = first.find_first_not_of(" \t\r\n");
    // Blanks alone rule out an entry shorter than 256 bytes, but 256 blanks may still have "<"
    // after them, so the search goes on.
    if (start == first.npos ? static_cast<std::size_t>(n) < kFirstBytes : first[start] != '<')
        return false;
    // Taken from the untrimmed bytes, so the finder also sees any byte-order mark and blanks.
    std::string_view head(firstBytes, static_cast<std::size_t>(n));
    std::unique_ptr<char[]> piece;
    if (static_cast<std::size_t>(n) == kFirstBytes) {
        piece = std::make_unique_for_overwrite<char[]>(kRootSearchLimit);
        std::memcpy(piece.get(), firstBytes, kFirstBytes);
        zip_int64_t more = zip_fread(file.get(), piece.get() + n, kRootSearchLimit - kFirstBytes);
        if (more < 0)
            return false;
        head = { piece.get(), static_cast<std::size_t>(n + more) };
    }
    RootElementFinder finder;
    finder.Feed(head);
    finder.Finish();
    return finder.QualifiedRoot() && IsKmlRootInKmlNamespace(*finder.QualifiedRoot());
}

EntryOutput::EntryOutput(int file, bool deflate)
    : file_(file)
{
    // The callback keeps `this`, so the object must stay where it was built.
    if (deflate)
        deflate_ = std::make_unique<ParallelDeflate>([this](std::string_view compressed) {
            WriteAll(file_, compressed.data(), compressed.size());
            stored_ += compressed.size();
        });
}

StreamSink EntryOutput::Sink()
{
    return StreamSink([this](std::string_view bytes) {
        if (deflate_) {
            deflate_->Write(bytes);
            return;
        }
        WriteAll(file_, bytes.data(), bytes.size());
        stored_ += bytes.size();
        crc_ = static_cast<std::uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef *>(bytes.data()), bytes.size()));
    });
}

// Ending the deflate may still write through the callback, so stored_ is read only afterwards.
std::uint64_t EntryOutput::Finish()
{
    if (deflate_)
        deflate_->Finish();
    return stored_;
}

} // namespace orvella
