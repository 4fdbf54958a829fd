#include "KmzArchive.h"

#include "CommandError.h"
#include "SafeSave.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <stdexcept>
#include <unistd.h>
#include <zip.h>

namespace orvella {

namespace {

struct ArchiveDiscarder {
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveDiscarder>;

struct EntryCloser {
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};

ArchiveFault FaultOf(int zipError)
{
    switch (zipError) {
    case ZIP_ER_COMPNOTSUPP:
        return ArchiveFault::UnsupportedCompression;
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
        return ArchiveFault::Encrypted;
    case ZIP_ER_MEMORY:
        return ArchiveFault::TooLarge;
    default:
        // Every other failure of an archive read from memory (no archive
        // where the signature promised one, sizes or offsets that do not
        // agree, a bad check sum or compressed stream) is damage.
        return ArchiveFault::Damaged;
    }
}

[[noreturn]] void RaiseArchiveError(std::string_view archiveName, std::string_view entryName, ArchiveFault fault)
{
    throw CommandError(Failure { .kind = FailureKind::Archive,
        .path = std::string(archiveName),
        .entry = std::string(entryName),
        .archiveFault = fault });
}

[[noreturn]] void RaiseArchiveError(std::string_view archiveName, std::string_view entryName, int zipError)
{
    // Memory that runs out outside any one entry is the plain out-of-memory failure.
    if (zipError == ZIP_ER_MEMORY && entryName.empty())
        RaiseOutOfMemory();
    RaiseArchiveError(archiveName, entryName, FaultOf(zipError));
}

int ErrorCode(zip_t *archive)
{
    return zip_error_code_zip(zip_get_error(archive));
}

// The memory the machine has, in bytes.
std::uint64_t PhysicalMemory()
{
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return UINT64_MAX;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

// The uncompressed bytes of entry `index`, whose directory entry claims `size`.
std::string ReadEntry(
    zip_t *archive, zip_uint64_t index, zip_uint64_t size, std::string_view archiveName, std::string_view entryName)
{
    // A few bytes of archive can claim any size, so the claim decides only
    // two things: an entry that claims more than the machine has is refused
    // at once, and memory is reserved by it up to a first block. Beyond that
    // the buffer grows with what the entry really holds, which must then be
    // what it claimed; libzip compares the check sum at the end.
    if (size > PhysicalMemory())
        RaiseArchiveError(archiveName, entryName, ArchiveFault::TooLarge);
    std::unique_ptr<zip_file_t, EntryCloser> file(zip_fopen_index(archive, index, 0));
    if (!file)
        RaiseArchiveError(archiveName, entryName, ErrorCode(archive));

    constexpr zip_uint64_t kFirstReserve = zip_uint64_t { 16 } << 20;
    constexpr std::size_t kBlock = std::size_t { 1 } << 20;
    std::string bytes;
    try {
        bytes.reserve(static_cast<std::size_t>(std::min(size, kFirstReserve)));
        auto block = std::make_unique_for_overwrite<char[]>(kBlock);
        for (;;) {
            zip_int64_t n = zip_fread(file.get(), block.get(), kBlock);
            if (n < 0)
                RaiseArchiveError(archiveName, entryName, zip_error_code_zip(zip_file_get_error(file.get())));
            if (n == 0)
                break;
            bytes.append(block.get(), static_cast<std::size_t>(n));
        }
    } catch (const std::bad_alloc &) {
        RaiseArchiveError(archiveName, entryName, ArchiveFault::TooLarge);
    } catch (const std::length_error &) {
        RaiseArchiveError(archiveName, entryName, ArchiveFault::TooLarge);
    }
    if (bytes.size() != size)
        RaiseArchiveError(archiveName, entryName, ArchiveFault::Damaged);
    return bytes;
}

// A source that owns a copy of `bytes`.
zip_source_t *CopyToSource(std::string_view bytes)
{
    void *copy = nullptr; // an empty source keeps no memory, so it gets none
    if (!bytes.empty()) {
        if (!(copy = std::malloc(bytes.size())))
            throw std::bad_alloc();
        std::memcpy(copy, bytes.data(), bytes.size());
    }
    zip_source_t *source = zip_source_buffer_create(copy, bytes.size(), 1, nullptr);
    if (!source) {
        std::free(copy);
        throw std::bad_alloc();
    }
    return source;
}

} // namespace

bool IsZipArchive(std::string_view bytes)
{
    return bytes.starts_with(std::string_view("PK\3\4", 4));
}

bool IsKmlEntryName(std::string_view name)
{
    constexpr std::string_view kExtension = ".kml";
    if (name.size() < kExtension.size())
        return false;
    std::string_view tail = name.substr(name.size() - kExtension.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != kExtension[i])
            return false;
    }
    return true;
}

bool IsAppleDoubleEntryName(std::string_view name)
{
    std::size_t slash = name.rfind('/');
    std::string_view fileName = slash == name.npos ? name : name.substr(slash + 1);
    return name.starts_with("__MACOSX/") || fileName.starts_with("._");
}

void KmzArchive::SourceDeleter::operator()(zip_source *source) const
{
    zip_source_free(source);
}

KmzArchive::KmzArchive(std::unique_ptr<zip_source, SourceDeleter> archive)
    : archive_(std::move(archive))
{
}

KmzArchive KmzArchive::Correct(std::string_view archiveName, std::string_view bytes, const KmlEntryCorrection &correct)
{
    // libzip rebuilds the archive into the same in-memory source it read it
    // from. The source holds a copy of `bytes` that it owns: when it keeps
    // the unchanged start of an archive, libzip 1.7 takes that memory over
    // and would free the caller's bytes.
    zip_source_t *source = CopyToSource(bytes);
    zip_error_t error;
    zip_error_init(&error);
    // Without ZIP_CHECKCONS: this libzip's comparison of the local headers
    // refuses the sound archives that zip writes to a pipe (sizes in the
    // local header and in a data descriptor). Damage still shows when an
    // entry is read or copied.
    ArchivePtr archive(zip_open_from_source(source, 0, &error));
    if (!archive) {
        zip_source_free(source);
        int code = zip_error_code_zip(&error);
        zip_error_fini(&error);
        RaiseArchiveError(archiveName, {}, code);
    }
    zip_error_fini(&error);
    zip_source_keep(source); // the archive lets go of it when closed; the rebuilt bytes stay here
    std::unique_ptr<zip_source, SourceDeleter> rebuilt(source);

    // The corrected texts stay where they are until the archive is closed:
    // libzip reads them only then. A deque never moves its elements.
    std::deque<std::string> corrections;
    bool anyKml = false;
    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0)
        RaiseArchiveError(archiveName, {}, ErrorCode(archive.get()));
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        zip_stat_t stat;
        if (zip_stat_index(archive.get(), index, 0, &stat) != 0)
            RaiseArchiveError(archiveName, {}, ErrorCode(archive.get()));
        std::string_view name = stat.name;
        if (!IsKmlEntryName(name) || IsAppleDoubleEntryName(name))
            continue;
        anyKml = true;
        if (stat.encryption_method != ZIP_EM_NONE)
            RaiseArchiveError(archiveName, name, ArchiveFault::Encrypted);
        // The corrected entry is compressed again by the same method.
        if (!zip_compression_method_supported(stat.comp_method, 0)
            || !zip_compression_method_supported(stat.comp_method, 1))
            RaiseArchiveError(archiveName, name, ArchiveFault::UnsupportedCompression);

        std::string original = ReadEntry(archive.get(), index, stat.size, archiveName, name);
        std::string corrected;
        try {
            corrected = correct(name, original);
        } catch (const std::bad_alloc &) {
            RaiseArchiveError(archiveName, name, ArchiveFault::TooLarge);
        } catch (const std::length_error &) {
            RaiseArchiveError(archiveName, name, ArchiveFault::TooLarge);
        }
        // An entry the correction leaves as it is keeps its compressed bytes.
        if (corrected == original)
            continue;

        const std::string &kept = corrections.emplace_back(std::move(corrected));
        zip_source_t *replacement = zip_source_buffer(archive.get(), kept.data(), kept.size(), 0);
        if (!replacement)
            RaiseArchiveError(archiveName, name, ErrorCode(archive.get()));
        if (zip_file_replace(archive.get(), index, replacement, 0) != 0) {
            zip_source_free(replacement);
            RaiseArchiveError(archiveName, name, ErrorCode(archive.get()));
        }
        // A replaced entry would otherwise get libzip's default method and the
        // time of this run. libzip holds every entry's time as the time_t it
        // reports and converts it back the same way for the entries it
        // copies, so handing that value back gives the same date and time.
        if (zip_set_file_compression(archive.get(), index, stat.comp_method, 0) != 0
            || zip_file_set_mtime(archive.get(), index, stat.mtime, 0) != 0)
            RaiseArchiveError(archiveName, name, ErrorCode(archive.get()));
    }
    if (!anyKml)
        RaiseArchiveError(archiveName, {}, ArchiveFault::NoKml);

    // An archive in which nothing changed is left as it is in the source.
    if (zip_close(archive.get()) != 0)
        RaiseArchiveError(archiveName, {}, ErrorCode(archive.get()));
    archive.release(); // zip_close has freed it
    return KmzArchive(std::move(rebuilt));
}

void KmzArchive::WriteTo(int fd) const
{
    zip_source_t *source = archive_.get();
    if (zip_source_open(source) != 0)
        RaiseWriteError();
    struct Closer {
        zip_source_t *source;
        ~Closer() { zip_source_close(source); }
    } closer { source };
    constexpr std::size_t kBlock = std::size_t { 1 } << 20;
    auto block = std::make_unique_for_overwrite<char[]>(kBlock);
    for (;;) {
        zip_int64_t n = zip_source_read(source, block.get(), kBlock);
        if (n < 0)
            RaiseWriteError();
        if (n == 0)
            return;
        WriteAll(fd, block.get(), static_cast<std::size_t>(n));
    }
}

} // namespace orvella
