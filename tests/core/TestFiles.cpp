/*
 * Gives tests a private folder on disk and moves whole files in and out as raw bytes. Failing to
 * create the folder or to open a file throws std::runtime_error, which ends the test there.
 */
#include "TestFiles.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvella::test {

TempDir::TempDir()
{
    // mkdtemp overwrites the six X in place, so it needs a writable string, which afterwards holds
    // the real folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "orvella-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Tests may leave read-only files or folders behind; make them removable first.
    for (auto &entry : std::filesystem::recursive_directory_iterator(path_, ignored))
        std::filesystem::permissions(
            entry.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::Entries() const
{
    std::vector<std::string> names;
    for (auto &entry : std::filesystem::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    // directory_iterator promises no order, so sorting is what lets callers compare with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream out;
    // An empty file sets failbit on out, but str() still returns the empty string.
    out << in.rdbuf();
    return out.str();
}

void WriteBytes(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string DataFile(const std::string &name)
{
    return std::string(ORVELLA_TEST_DATA) + "/" + name;
}

} // namespace orvella::test
