// Small file helpers shared by the tests: a private temporary folder that
// removes itself, and whole-file reads and writes of raw bytes.
#pragma once

#include <string>
#include <vector>

namespace orvella::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &Path() const { return path_; }
    /// The full name of `name` inside the folder.
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    /// The names of the entries in the folder, sorted.
    std::vector<std::string> Entries() const;

private:
    std::string path_;
};

std::string ReadBytes(const std::string &path);
void WriteBytes(const std::string &path, const std::string &bytes);
std::string DataFile(const std::string &name);

} // namespace orvella::test
