// ZIP archives for the tests, built and taken apart in memory with libzip,
// so that every archive a test uses is made by the test itself.
#pragma once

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
/// Every entry in order; fails the calling test when the archive cannot be read.
std::vector<UnpackedEntry> UnpackArchive(const std::string &archive, const char *password = nullptr);
/// What `unzip -t` says about the archive, empty when it accepts it.
std::string UnzipTestFailure(const std::string &archivePath);

} // namespace orvella::test
