/*
 * Makes and takes apart ZIP archives held in memory, in two ways. BuildArchive and UnpackArchive
 * go through libzip; BuildRawArchive and ReadRecords handle the records byte by byte, so that a
 * test can choose or inspect header fields such as flags, extra fields and data descriptors.
 * UnzipTestFailure asks the unzip program for a further opinion on an archive on disk. Failures of
 * libzip and missing records are thrown as std::runtime_error, while UnzipTestFailure returns its
 * complaint as text.
 */
#include "TestArchives.h"

#include "kmz/ParallelDeflate.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <sys/wait.h>

namespace orvella::test {

namespace {

// `error` is read only when `ok` is false, inside this function. Callers can thus pass
// zip_get_error(archive) beside the very call they check, in whichever order the two arguments are
// evaluated.
void Check(bool ok, const char *what, zip_error_t *error)
{
    if (!ok)
        throw std::runtime_error(std::string(what) + ": " + zip_error_strerror(error));
}

// Everything a source holds.
std::string ReadSource(zip_source_t *source)
{
    if (zip_source_open(source) != 0)
        throw std::runtime_error("cannot open the built archive");
    std::string bytes;
    char block[65536];
    for (zip_int64_t n; (n = zip_source_read(source, block, sizeof block)) > 0;)
        bytes.append(block, static_cast<std::size_t>(n));
    zip_source_close(source);
    return bytes;
}

std::string ReadEntry(zip_t *archive, zip_uint64_t index, zip_flags_t flags, const char *password)
{
    zip_file_t *file = zip_fopen_index_encrypted(archive, index, flags, password);
    Check(file != nullptr, "zip_fopen_index", zip_get_error(archive));
    std::string bytes;
    char block[65536];
    zip_int64_t n;
    while ((n = zip_fread(file, block, sizeof block)) > 0)
        bytes.append(block, static_cast<std::size_t>(n));
    // Zero is the end of the entry; a negative count is a failure, such as a checksum that does
    // not match.
    bool ok = n == 0;
    // Copied before zip_fclose, because the text belongs to `file`.
    std::string error = zip_file_strerror(file);
    zip_fclose(file);
    if (!ok)
        throw std::runtime_error("zip_fread: " + error);
    return bytes;
}

std::uint32_t Crc32(std::string_view bytes)
{
    // The CRC-32 that ZIP uses, bit by bit: it starts with all bits set and is inverted at the
    // end, so empty input gives 0.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void Put16(std::string &out, std::uint32_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string &out, std::uint32_t value)
{
    // The low half goes first, as ZIP numbers are little-endian: 0x04034b50 becomes the bytes 50
    // 4b 03 04, "PK\3\4".
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

std::string RawDeflate(const std::string &bytes)
{
    std::string compressed;
    orvella::ParallelDeflate deflate([&](std::string_view piece) { compressed += piece; });
    deflate.Write(bytes);
    deflate.Finish();
    return compressed;
}

} // namespace

std::uint16_t Field16(const std::string &record, std::size_t at)
{
    // Going through unsigned char keeps bytes from 0x80 up from turning negative and spoiling the
    // other half. The bytes 34 12 give 0x1234; at() throws when the record is too short.
    return static_cast<std::uint16_t>(
        static_cast<unsigned char>(record.at(at)) | static_cast<unsigned char>(record.at(at + 1)) << 8);
}

std::uint32_t Field32(const std::string &record, std::size_t at)
{
    return Field16(record, at) | static_cast<std::uint32_t>(Field16(record, at + 2)) << 16;
}

std::string BuildRawArchive(const std::vector<RawEntry> &entries, const std::string &comment)
{
    std::string archive;
    std::string directory;
    for (const RawEntry &entry : entries) {
        // Any method other than store gets deflated data, while the headers carry entry.method as
        // given.
        const std::string data = entry.method == ZIP_CM_STORE ? entry.bytes : RawDeflate(entry.bytes);
        const std::uint32_t crc = Crc32(entry.bytes);
        // Bit 3 of the flags says that checksum and sizes follow the data.
        const bool descriptor = entry.flags & 0x0008;
        // Taken before the local header is appended, since this is where the central record must
        // point.
        const auto offset = static_cast<std::uint32_t>(archive.size());
        // Writes either kind of header from the same entry, so the fields they share agree; the
        // central one adds its own fields at the start, in the middle and at the end. The order of
        // the calls is the layout of the record.
        auto header = [&](std::string &out, bool central) {
            Put32(out, central ? 0x02014b50 : 0x04034b50);
            if (central)
                Put16(out, entry.madeBy);
            Put16(out, 20);
            Put16(out, entry.flags);
            Put16(out, entry.method);
            Put16(out, entry.dosTime);
            Put16(out, entry.dosDate);
            // A local header followed by a data descriptor leaves these for it.
            bool inDescriptor = descriptor && !central;
            Put32(out, inDescriptor ? 0 : crc);
            Put32(out, inDescriptor ? 0 : static_cast<std::uint32_t>(data.size()));
            Put32(out, inDescriptor ? 0 : static_cast<std::uint32_t>(entry.bytes.size()));
            const std::string &extra = central ? entry.centralExtra : entry.localExtra;
            Put16(out, static_cast<std::uint32_t>(entry.name.size()));
            Put16(out, static_cast<std::uint32_t>(extra.size()));
            if (central) {
                Put16(out, static_cast<std::uint32_t>(entry.comment.size()));
                Put16(out, 0); // disk
                Put16(out, 0); // internal attributes
                // The upper 16 bits hold a Unix mode, here a regular file with 0644; readers take
                // it so when `madeBy` names Unix as the system.
                Put32(out, 0100644u << 16);
                Put32(out, offset);
            }
            out += entry.name;
            out += extra;
            if (central)
                out += entry.comment;
        };
        header(archive, false);
        archive += data;
        // The format allows a descriptor with or without a signature, 16 or 12 bytes, and readers
        // must cope with both.
        if (descriptor) {
            if (entry.descriptorSignature)
                Put32(archive, 0x08074b50);
            Put32(archive, crc);
            Put32(archive, static_cast<std::uint32_t>(data.size()));
            Put32(archive, static_cast<std::uint32_t>(entry.bytes.size()));
        }
        header(directory, true);
    }
    // The directory's start has to be noted before the directory itself is appended.
    const auto directoryAt = static_cast<std::uint32_t>(archive.size());
    archive += directory;
    Put32(archive, 0x06054b50);
    Put16(archive, 0);
    Put16(archive, 0);
    // The entries on this disk, then the entries in all: the same number, as there is only one
    // disk.
    Put16(archive, static_cast<std::uint32_t>(entries.size()));
    Put16(archive, static_cast<std::uint32_t>(entries.size()));
    Put32(archive, static_cast<std::uint32_t>(directory.size()));
    Put32(archive, directoryAt);
    Put16(archive, static_cast<std::uint32_t>(comment.size()));
    archive += comment;
    return archive;
}

ArchiveRecords ReadRecords(const std::string &archive)
{
    // The search runs backwards because the record stands at the end. Its fixed part is 22 bytes,
    // the last two of them the length of the comment that follows.
    const std::size_t end = archive.rfind(std::string("PK\5\6", 4));
    if (end == std::string::npos || end + 22 > archive.size())
        throw std::runtime_error("no end of central directory record");
    ArchiveRecords records;
    records.comment = archive.substr(end + 22, Field16(archive, end + 20));
    std::size_t at = Field32(archive, end + 16);
    for (std::size_t i = 0, n = Field16(archive, end + 10); i < n; ++i) {
        if (Field32(archive, at) != 0x02014b50)
            throw std::runtime_error("no central directory record");
        // The fixed 46 bytes plus name, extra field and comment: an entry "doc.kml" with neither
        // of the latter takes 53, and the next record starts right there.
        const std::size_t length
            = 46 + Field16(archive, at + 28) + Field16(archive, at + 30) + Field16(archive, at + 32);
        EntryRecords entry;
        entry.central = archive.substr(at, length);
        entry.localOffset = Field32(entry.central, 42);
        const std::size_t local = entry.localOffset;
        if (Field32(archive, local) != 0x04034b50)
            throw std::runtime_error("no local header");
        // The lengths come from the local header itself, because its extra field may differ from
        // the central one.
        const std::size_t data = local + 30 + Field16(archive, local + 26) + Field16(archive, local + 28);
        entry.local = archive.substr(local, data - local);
        // The size is taken from the central record: the local header holds 0 there when a
        // descriptor follows the data.
        entry.data = archive.substr(data, Field32(entry.central, 20));
        if (Field16(entry.central, 8) & 0x0008) {
            const std::size_t after = data + entry.data.size();
            entry.descriptor = archive.substr(after, Field32(archive, after) == 0x08074b50 ? 16 : 12);
        }
        records.entries.push_back(std::move(entry));
        at += length;
    }
    return records;
}

std::string BuildArchive(const std::vector<ArchiveEntry> &entries)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_buffer_create(nullptr, 0, 0, &error);
    Check(source != nullptr, "zip_source_buffer_create", &error);
    zip_t *archive = zip_open_from_source(source, ZIP_TRUNCATE, &error);
    Check(archive != nullptr, "zip_open_from_source", &error);
    // zip_close gives up the archive's hold on the source, but the finished bytes are read from it
    // afterwards. This second reference keeps it alive, and `kept` releases it, also when
    // something throws.
    zip_source_keep(source);
    std::unique_ptr<zip_source_t, decltype(&zip_source_free)> kept(source, zip_source_free);

    for (const ArchiveEntry &entry : entries) {
        zip_int64_t index;
        // A name ending in a slash becomes a folder, and its `bytes` are not used.
        if (entry.name.ends_with('/')) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The final 0 leaves the buffer with the caller: libzip neither copies nor frees it.
            zip_source_t *data = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
            Check(data != nullptr, "zip_source_buffer", zip_get_error(archive));
            // Once added, the source belongs to the archive; only after a failure must it be freed
            // here.
            index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
            if (index < 0)
                zip_source_free(data);
        }
        Check(index >= 0, "zip_file_add", zip_get_error(archive));
        auto at = static_cast<zip_uint64_t>(index);
        // The chain stops at the first call that fails, so the error reported under the entry's
        // name is that call's.
        Check(zip_set_file_compression(archive, at, entry.method, 0) == 0
                && zip_file_set_mtime(archive, at, entry.mtime, 0) == 0
                && zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, entry.attributes) == 0
                && (!entry.password || zip_file_set_encryption(archive, at, ZIP_EM_AES_256, entry.password) == 0),
            entry.name.c_str(), zip_get_error(archive));
    }
    // The entries' bytes are read here, while `entries` still holds them.
    Check(zip_close(archive) == 0, "zip_close", zip_get_error(archive));
    // libzip writes the archive into the source only in zip_close, so there is nothing to read
    // before it.
    return ReadSource(source);
}

std::vector<UnpackedEntry> UnpackArchive(const std::string &bytes, const char *password, bool checkConsistency)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    Check(source != nullptr, "zip_source_buffer_create", &error);
    zip_t *archive = zip_open_from_source(source, ZIP_RDONLY | (checkConsistency ? ZIP_CHECKCONS : 0), &error);
    // A failed open leaves the source with the caller, so it is freed before Check throws; after a
    // successful one, zip_discard frees it with the archive.
    if (!archive)
        zip_source_free(source);
    Check(archive != nullptr, "zip_open_from_source", &error);
    std::unique_ptr<zip_t, decltype(&zip_discard)> owner(archive, zip_discard);

    std::vector<UnpackedEntry> unpacked;
    for (zip_uint64_t i = 0, n = static_cast<zip_uint64_t>(zip_get_num_entries(archive, 0)); i < n; ++i) {
        zip_stat_t stat;
        Check(zip_stat_index(archive, i, 0, &stat) == 0, "zip_stat_index", zip_get_error(archive));
        // ZIP_FL_ENCRYPTED yields the data as it lies in the archive, neither decrypted nor
        // decompressed, so it needs no password.
        UnpackedEntry entry { .name = stat.name,
            .bytes = {},
            .stored = ReadEntry(archive, i, ZIP_FL_ENCRYPTED, nullptr),
            .method = stat.comp_method,
            .encryption = stat.encryption_method,
            .mtime = stat.mtime,
            .system = 0,
            .attributes = 0 };
        // Without a password an encrypted entry is no error: `bytes` stays empty and `stored`
        // still holds its data.
        if (stat.encryption_method == ZIP_EM_NONE || password)
            entry.bytes = ReadEntry(archive, i, 0, password);
        Check(zip_file_get_external_attributes(archive, i, 0, &entry.system, &entry.attributes) == 0,
            "zip_file_get_external_attributes", zip_get_error(archive));
        unpacked.push_back(std::move(entry));
    }
    return unpacked;
}

std::string UnzipTestFailure(const std::string &archivePath)
{
    // popen passes on standard output alone, so the error messages are joined to it.
    std::string command = "unzip -tqq '" + archivePath + "' 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "cannot run unzip";
    std::string output;
    char block[4096];
    // Read to the end before pclose, which closes the pipe and would cut unzip off while it still
    // writes.
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, pipe)) > 0;)
        output.append(block, n);
    int status = pclose(pipe);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return "";
    // This is the raw wait status: an exit status of 2 shows as 512.
    return "unzip -t: status " + std::to_string(status) + "\n" + output;
}

} // namespace orvella::test
