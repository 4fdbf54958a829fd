/*
 * Builds ZIP archives into a memory buffer, reads them back entry by entry, and has the unzip
 * program test an archive file. BuildArchive adds the entries, closes the archive so that libzip
 * writes it into the buffer, and then reads that buffer out. UnpackArchive opens such bytes
 * read-only and collects the contents and attributes of each entry. Check turns a failed libzip
 * call into an exception that carries libzip's own text.
 */
#include "TestArchives.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <sys/wait.h>

namespace orvella::test {

namespace {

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

// The flags choose the form: 0 gives the uncompressed contents, ZIP_FL_ENCRYPTED the bytes as
// stored, which needs no password.
std::string ReadEntry(zip_t *archive, zip_uint64_t index, zip_flags_t flags, const char *password)
{
    zip_file_t *file = zip_fopen_index_encrypted(archive, index, flags, password);
    Check(file != nullptr, "zip_fopen_index", zip_get_error(archive));
    std::string bytes;
    char block[65536];
    zip_int64_t n;
    while ((n = zip_fread(file, block, sizeof block)) > 0)
        bytes.append(block, static_cast<std::size_t>(n));
    // zip_fread gives 0 at the end and a negative number on failure. The error text is copied
    // before zip_fclose frees the handle.
    bool ok = n == 0;
    std::string error = zip_file_strerror(file);
    zip_fclose(file);
    if (!ok)
        throw std::runtime_error("zip_fread: " + error);
    return bytes;
}

} // namespace

std::string BuildArchive(const std::vector<ArchiveEntry> &entries)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_buffer_create(nullptr, 0, 0, &error);
    Check(source != nullptr, "zip_source_buffer_create", &error);
    zip_t *archive = zip_open_from_source(source, ZIP_TRUNCATE, &error);
    Check(archive != nullptr, "zip_open_from_source", &error);
    // The open archive owns the source, and zip_close drops that reference; this second one,
    // released by `kept`, keeps the buffer readable afterwards.
    zip_source_keep(source);
    std::unique_ptr<zip_source_t, decltype(&zip_source_free)> kept(source, zip_source_free);

    for (const ArchiveEntry &entry : entries) {
        zip_int64_t index;
        if (entry.name.ends_with('/')) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t *data = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
            Check(data != nullptr, "zip_source_buffer", zip_get_error(archive));
            index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
            // Only a successful zip_file_add takes the source over.
            if (index < 0)
                zip_source_free(data);
        }
        Check(index >= 0, "zip_file_add", zip_get_error(archive));
        auto at = static_cast<zip_uint64_t>(index);
        // Declaring the Unix system makes readers take the high half of the attributes as a mode:
        // 0100644 shifted by 16 is 0x81A40000.
        Check(zip_set_file_compression(archive, at, entry.method, 0) == 0
                && zip_file_set_mtime(archive, at, entry.mtime, 0) == 0
                && zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, entry.attributes) == 0
                && (!entry.password || zip_file_set_encryption(archive, at, ZIP_EM_AES_256, entry.password) == 0),
            entry.name.c_str(), zip_get_error(archive));
    }
    // The entries' bytes are read here, while `entries` still holds them.
    Check(zip_close(archive) == 0, "zip_close", zip_get_error(archive));
    return ReadSource(source);
}

std::vector<UnpackedEntry> UnpackArchive(const std::string &bytes, const char *password)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    Check(source != nullptr, "zip_source_buffer_create", &error);
    // ZIP_CHECKCONS makes the open fail also when the archive's headers contradict each other. A
    // failed open leaves the source with the caller, hence the free below.
    zip_t *archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive)
        zip_source_free(source);
    Check(archive != nullptr, "zip_open_from_source", &error);
    // Discards rather than closes, since nothing is to be written. `bytes` must outlive the
    // archive, because the source does not copy them.
    std::unique_ptr<zip_t, decltype(&zip_discard)> owner(archive, zip_discard);

    std::vector<UnpackedEntry> unpacked;
    for (zip_uint64_t i = 0, n = static_cast<zip_uint64_t>(zip_get_num_entries(archive, 0)); i < n; ++i) {
        zip_stat_t stat;
        Check(zip_stat_index(archive, i, 0, &stat) == 0, "zip_stat_index", zip_get_error(archive));
        UnpackedEntry entry { .name = stat.name,
            .bytes = {},
            .stored = ReadEntry(archive, i, ZIP_FL_ENCRYPTED, nullptr),
            .method = stat.comp_method,
            .encryption = stat.encryption_method,
            .mtime = stat.mtime,
            .system = 0,
            .attributes = 0 };
        // An encrypted entry read without a password keeps `bytes` empty, while `stored` is filled
        // either way.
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
    // The single quotes keep a path with spaces in one piece. Standard error joins the output,
    // because popen reads only standard output.
    std::string command = "unzip -tqq '" + archivePath + "' 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "cannot run unzip";
    std::string output;
    char block[4096];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, pipe)) > 0;)
        output.append(block, n);
    int status = pclose(pipe);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return "";
    return "unzip -t: status " + std::to_string(status) + "\n" + output;
}

} // namespace orvella::test
