/*
 * Splits and rebuilds path names as plain text; only the existence check asks the system.
 */
#include "FileNames.h"

#include <sys/stat.h>

namespace orvella {

std::string ForceExtension(std::string_view name, std::string_view extension)
{
    // Stopping at a slash too spares dots in directory names: "a.b/track" with ".kml" gives
    // "a.b/track.kml".
    std::size_t last = name.find_last_of("./");
    std::string result(name);
    if (last != std::string_view::npos && name[last] == '.')
        result.resize(last);
    result += extension;
    return result;
}

std::string DirectoryPart(std::string_view name)
{
    std::size_t last = name.rfind(kPathDelimiter);
    // The delimiter stays, so this part plus NamePart gives the whole name again.
    return last == std::string_view::npos ? std::string() : std::string(name.substr(0, last + 1));
}

std::string NamePart(std::string_view name)
{
    std::size_t last = name.rfind(kPathDelimiter);
    return std::string(last == std::string_view::npos ? name : name.substr(last + 1));
}

bool IsExistingFile(const std::string &name)
{
    struct stat st;
    // stat follows links, so a dangling link gives false.
    return !name.empty() && stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

} // namespace orvella
