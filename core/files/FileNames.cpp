/*
 * Splits and rebuilds names as text around the last delimiter, so DirectoryPart and NamePart of
 * one name join back to it.
 */
#include "files/FileNames.h"

#include "platform/Files.h"

#include <algorithm>
#include <string_view>

namespace orvella {

std::string ForceExtension(std::string_view name, std::string_view extension)
{
    // Searching for the dot and the delimiters together finds whichever comes last, so a folder's
    // dot is left alone: "a.b/c" with ".kml" gives "a.b/c.kml".
    std::size_t last = name.find_last_of(std::string(".") + kPathDelimiters);
    std::string result(name);
    if (last != std::string_view::npos && name[last] == '.')
        result.resize(last);
    result += extension;
    return result;
}

std::string DirectoryPart(std::string_view name)
{
    std::size_t last = name.find_last_of(kPathDelimiters);
    return last == std::string_view::npos ? std::string() : std::string(name.substr(0, last + 1));
}

std::string FolderPrefix(std::string folder)
{
    std::string_view delimiters(kPathDelimiters);
    // An empty folder becomes "/", the root, so a caller that means the current folder must test
    // for it first.
    if (folder.empty() || delimiters.find(folder.back()) == std::string_view::npos)
        folder += kPathDelimiter;
    return folder;
}

std::string NamePart(std::string_view name)
{
    std::size_t last = name.find_last_of(kPathDelimiters);
    return std::string(last == std::string_view::npos ? name : name.substr(last + 1));
}

std::string ApplicationTitle(std::string_view programPath)
{
    std::string title = NamePart(programPath);
    // Without a dot, find gives npos, the largest value, and min keeps the whole title.
    title.resize(std::min(title.size(), title.find('.')));
    for (std::size_t i = 1; i < title.size(); ++i)
        if (title[i] >= 'A' && title[i] <= 'Z')
            title[i] = static_cast<char>(title[i] - 'A' + 'a');
    return title;
}

bool IsExistingFile(const std::string &name)
{
    if (name.empty())
        return false;
    std::optional<FileStatus> status = StatusOfPath(name);
    return status && !status->folder;
}

} // namespace orvella
