#include "batch/BatchPlan.h"

#include "files/FileNames.h"
#include "platform/Files.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

namespace orvella {

namespace {

// The output folder and a name beneath it; an empty folder leaves the name
// as it is.
std::string Join(const std::string &folder, const std::string &name)
{
    return folder.empty() ? name : FolderPrefix(folder) + name;
}

// The file name part of a path as the user wrote it, delimiters at its end
// aside ("survey/" names "survey").
std::string LastPart(const std::string &path)
{
    const std::string_view delimiters(kPathDelimiters);
    std::string trimmed = path;
    while (trimmed.size() > 1 && delimiters.find(trimmed.back()) != std::string_view::npos)
        trimmed.pop_back();
    return NamePart(trimmed);
}

// Names are UTF-8 inside; the library's paths are the system's (UTF-16 on
// Windows).
std::filesystem::path PathOf(const std::string &name)
{
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::string NameOf(const std::filesystem::path &path)
{
    std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

bool IsDocumentName(std::string_view name)
{
    for (std::string_view ending : { ".kml", ".kmz", ".wpml" }) {
        if (name.size() > ending.size()
            && std::equal(ending.begin(), ending.end(), name.end() - ending.size(),
                [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); }))
            return true;
    }
    return false;
}

// Adds the documents beneath `folder`, in name order, files and folders
// alike; `relative` is its name under the output folder.
void AddFolder(const std::string &folder, const std::string &relative, const std::string &outputFolder,
    const std::optional<FileStatus> &output, std::vector<PlannedFile> &files)
{
    struct Entry {
        std::string name;
        bool folder;
    };
    std::vector<Entry> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator it(PathOf(folder), error), end; !error && it != end; it.increment(error)) {
        std::string name = NameOf(it->path().filename());
        std::optional<FileStatus> status = StatusOfPath(Join(folder, name));
        std::error_code linkError;
        if (!status)
            continue; // a link that leads nowhere, or a file gone meanwhile
        if (status->folder && !it->is_symlink(linkError) && !(output && SameFile(*status, *output)))
            entries.push_back({ name, true });
        else if (status->regular && IsDocumentName(name))
            entries.push_back({ name, false });
    }
    if (error) {
        files.push_back({ .input = folder,
            .target = Join(outputFolder, relative),
            .problem = PlanProblem::UnreadableFolder,
            .folderError = error.message() });
        return;
    }
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
    for (const Entry &entry : entries) {
        std::string path = Join(folder, entry.name);
        std::string under = relative.empty() ? entry.name : relative + kPathDelimiter + entry.name;
        if (entry.folder)
            AddFolder(path, under, outputFolder, output, files);
        else
            files.push_back({ .input = path, .target = Join(outputFolder, under) });
    }
}

using FileIdentity = std::pair<std::uint64_t, std::uint64_t>;

FileIdentity IdentityOf(const FileStatus &status)
{
    return { status.volume, status.index };
}

} // namespace

std::vector<PlannedFile> PlanBatch(
    const std::vector<std::string> &inputs, const std::string &outputFolder, FolderInputs folders)
{
    const std::optional<FileStatus> output = StatusOfPath(outputFolder);
    std::vector<PlannedFile> files;
    for (const std::string &input : inputs) {
        std::optional<FileStatus> status = StatusOfPath(input);
        if (folders == FolderInputs::Expand && status && status->folder)
            AddFolder(input, {}, outputFolder, output, files);
        else
            files.push_back({ .input = input, .target = Join(outputFolder, LastPart(input)) });
    }

    // Two names that the file system takes for one, before either exists.
    std::map<std::string, std::size_t> byName;
    std::set<FileIdentity> inputFiles;
    for (std::size_t i = 0; i < files.size(); ++i) {
        PlannedFile &file = files[i];
        if (file.problem != PlanProblem::None)
            continue; // a folder that cannot be read writes nothing
        if (std::optional<FileStatus> status = StatusOfPath(file.input); status && status->regular) {
            file.size = status->size;
            inputFiles.insert(IdentityOf(*status));
        }
        if (auto [first, added] = byName.emplace(FileNameKey(file.target), i); !added) {
            file.problem = PlanProblem::SameTarget;
            file.sameTargetAs = first->second;
        }
    }

    // A target that exists is known by the file itself, which finds an input
    // through a link, and two names of one existing file (hard links).
    std::map<FileIdentity, std::size_t> existing;
    for (std::size_t i = 0; i < files.size(); ++i) {
        PlannedFile &file = files[i];
        std::optional<FileStatus> target = file.problem == PlanProblem::None ? StatusOfPath(file.target) : std::nullopt;
        if (!target)
            continue;
        if (inputFiles.contains(IdentityOf(*target))) {
            file.problem = PlanProblem::TargetIsInput;
        } else if (auto [first, added] = existing.emplace(IdentityOf(*target), i); !added) {
            file.problem = PlanProblem::SameTarget;
            file.sameTargetAs = first->second;
        }
    }
    return files;
}

} // namespace orvella
