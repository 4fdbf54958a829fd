// ZIP archives for the tests, built and taken apart in memory with libzip,
// so that every archive a test uses is made by the test itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>
#include <zip.h>

namespace orvella::test {

/// 2020-03-04 05:06:08 UTC, an even second as the ZIP time field needs.
inline constexpr std::time_t kEntryTime = 1583298368;

struct ArchiveEntry {
    std::string name; ///< a name ending in "/" is a folder
    std::string bytes = {};
    std::int32_t method = ZIP_CM_DEFLATE;
    std::time_t mtime = kEntryTime;
    std::uint32_t attributes = 0100644u << 16; ///< Unix mode in the high half
    const char *password = nullptr; ///< encrypted with AES-256 when set
};

/// What an entry of an archive holds, as read back.
struct UnpackedEntry {
    std::string name;
    std::string bytes; ///< uncompressed (and decrypted, given the password)
    std::string stored; ///< the bytes as they stand in the archive
    std::int32_t method;
    std::uint16_t encryption;
    std::time_t mtime;
    std::uint8_t system;
    std::uint32_t attributes;
};

std::string BuildArchive(const std::vector<ArchiveEntry> &entries);

/// An entry written byte by byte, with header fields that libzip would not
/// write: any DOS date and time (1980-00-00 too), any flags, extra fields
/// that differ between the local and the central header.
struct RawEntry {
    std::string name;
    std::string bytes = {};
    std::uint16_t method = ZIP_CM_DEFLATE; ///< deflate or store
    std::uint16_t flags = 0; ///< with 0x0008, a data descriptor follows the data
    std::uint16_t dosDate = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t madeBy = 0x0314; ///< Unix, 2.0
    std::string localExtra = {};
    std::string centralExtra = {};
    std::string comment = {};
    bool descriptorSignature = true; ///< the data descriptor starts with its signature
};

/// The archive of `entries`, in order, with `comment` as the archive's comment.
std::string BuildRawArchive(const std::vector<RawEntry> &entries, const std::string &comment = {});

/// One entry's records as they stand in an archive.
struct EntryRecords {
    std::string local; ///< the local header, with its name and extra fields
    std::string data; ///< the compressed data
    std::string descriptor; ///< the data descriptor, if there is one
    std::string central; ///< the central directory record
    std::uint32_t localOffset;
};

/// The records of a ZIP archive without ZIP64 records, in the central
/// directory's order, and the archive's comment.
struct ArchiveRecords {
    std::vector<EntryRecords> entries;
    std::string comment;
};
ArchiveRecords ReadRecords(const std::string &archive);

/// A little-endian field of `record` at `at`.
std::uint32_t Field32(const std::string &record, std::size_t at);
std::uint16_t Field16(const std::string &record, std::size_t at);
/// Every entry in order; fails the calling test when the archive cannot be
/// read. `checkConsistency` compares each local header with the central one
/// as this libzip does, which refuses sound archives whose data descriptor
/// states sizes the local header gives too (zip writing to a pipe).
std::vector<UnpackedEntry> UnpackArchive(
    const std::string &archive, const char *password = nullptr, bool checkConsistency = true);
/// What `unzip -t` says about the archive, empty when it accepts it.
std::string UnzipTestFailure(const std::string &archivePath);

} // namespace orvella::test
