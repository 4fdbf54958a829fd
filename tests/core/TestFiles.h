// Small file helpers shared by the tests: a private temporary folder that
// removes itself, and whole-file reads and writes of raw bytes.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace orvella::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
inline constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
inline constexpr bool kAddressSanitizer = false;
#endif

/// The unprivileged user that permission tests switch to when they run as root.
inline constexpr uid_t kNobody = 65534;

/// A small document, and the same moved 1 m north and 1 m west (--north 10 --east -10).
inline const std::string kSampleDocument = "<kml>\r\n<coordinates>\r\n139.7000000,35.6000000,12.5\r\n139.8,60,0\r\n"
                                           "</coordinates>\r\n</kml>\r\n";
inline const std::string kSampleShifted = "<kml>\r\n<coordinates>\r\n139.6999889,35.6000090,12.5\r\n"
                                          "139.7999889,60.0000090,0\r\n</coordinates>\r\n</kml>\r\n";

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
