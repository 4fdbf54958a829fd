/*
 * Prepares files and folders for tests, records what a folder holds, and judges a folder after a
 * save was interrupted. Snapshot walks a folder and turns each entry into metadata text and
 * content, keyed by relative name. NewFileMetadata builds its text with the same Metadata helper,
 * so the two stay comparable, and WithWrittenContent and InterruptedSaveProblems work on whole
 * snapshots. WritesTemporaryFile and WaitFor serve to catch another process in the middle of
 * writing.
 */
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace orvella::test {

TempDir::TempDir()
{
    // mkdtemp replaces the six X in place, so `pattern` holds the real name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "orvella-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // Errors of the calls below go here instead of being thrown. The iterator hands out a folder
    // before it steps into it, so the folder regains its owner's rights in time to be listed.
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
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream out;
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

void WriteFile(const std::string &path, const std::string &bytes, mode_t mode)
{
    WriteBytes(path, bytes);
    // Set after the write, so that a mode without write permission does not stop it.
    chmod(path.c_str(), mode);
}

void Own(const std::string &path, uid_t user, gid_t group)
{
    // A failed ASSERT leaves only this function, so the calling test runs on unless it checks for
    // a fatal failure.
    ASSERT_EQ(lchown(path.c_str(), user, group), 0) << path;
}

void Prepare(const std::string &command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string DataFile(const std::string &name)
{
    return std::string(ORVELLA_TEST_DATA) + "/" + name;
}

void MakeLinkLoop(const TempDir &dir)
{
    std::filesystem::create_symlink("loop.kml", dir / "loop.kml");
}

void MakeLinkChain(const TempDir &dir)
{
    // Link 1 names chain2.kml and link 41 names chain42.kml. Opening chain1.kml passes 41 links,
    // opening chain2.kml only 40.
    for (int i = 1; i <= 41; ++i)
        std::filesystem::create_symlink(
            "chain" + std::to_string(i + 1) + ".kml", dir / ("chain" + std::to_string(i) + ".kml"));
    WriteBytes(dir / "chain42.kml", "old\r\n");
}

std::string LargeDocument(std::size_t tuples)
{
    std::string document = "<coordinates>\r\n";
    // Room for 29 bytes a tuple and 16 for the closing line: two tuples make 15 + 58 + 16 = 89
    // bytes.
    document.reserve(document.size() + tuples * 29 + 16);
    for (std::size_t i = 0; i < tuples; ++i)
        document += "139.7000000,35.6000000,12.5\r\n";
    return document + "</coordinates>\r\n";
}

namespace {

// "name=value" for each extended attribute, sorted; values as hex, since an
// ACL is binary.
std::string Attributes(const std::string &path)
{
    std::string names(65536, '\0');
    ssize_t size = llistxattr(path.c_str(), names.data(), names.size());
    if (size <= 0)
        return "";
    std::vector<std::string> entries;
    for (std::size_t at = 0; at < static_cast<std::size_t>(size);) {
        std::string name = names.c_str() + at;
        at += name.size() + 1;
        std::string value(65536, '\0');
        ssize_t length = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        std::string entry = name + "=";
        static constexpr char kHex[] = "0123456789abcdef";
        // Two digits a byte, high half first: 0xA5 gives "a5". The cast keeps a negative char from
        // giving a negative index. A failed read has length -1 and leaves the value empty.
        for (ssize_t i = 0; i < length; ++i)
            entry += { kHex[static_cast<unsigned char>(value[i]) >> 4], kHex[value[i] & 15] };
        entries.push_back(entry);
    }
    std::sort(entries.begin(), entries.end());
    std::string text;
    for (const std::string &entry : entries)
        text += " " + entry;
    return text;
}

std::string Metadata(mode_t mode, uid_t user, gid_t group, nlink_t links)
{
    std::ostringstream metadata;
    // The mask drops the file type: 0100644 owned by root with one link gives "644 0:0 1 links".
    metadata << std::oct << (mode & 07777) << std::dec << " " << user << ":" << group << " " << links << " links";
    return metadata.str();
}

// Looks at every entry itself, without following links, so that a loop of
// links is shown like any other link.
void AddEntries(
    const std::filesystem::path &root, const std::filesystem::path &folder, std::map<std::string, EntryState> &entries)
{
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        const std::string path = entry.path().string();
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            throw std::runtime_error("cannot look at " + path);
        EntryState state;
        std::ostringstream metadata;
        metadata << Metadata(st.st_mode, st.st_uid, st.st_gid, st.st_nlink) << Attributes(path);
        // The kind is settled before anything is opened, since reading a pipe could block.
        if (S_ISLNK(st.st_mode)) {
            metadata << " link";
            state.content = std::filesystem::read_symlink(entry.path()).string();
        } else if (S_ISDIR(st.st_mode)) {
            metadata << " folder";
            AddEntries(root, entry.path(), entries);
        } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
            metadata << (S_ISFIFO(st.st_mode) ? " pipe" : " socket");
        } else if (access(path.c_str(), R_OK) == 0) {
            state.content = ReadBytes(path);
        } else {
            state.content = "unreadable, " + std::to_string(st.st_size) + " bytes";
        }
        state.metadata = metadata.str();
        // The root stays the outermost one through the recursion, and the name is worked out from
        // the text alone: root /tmp/a and path /tmp/a/sub/x give sub/x.
        entries[entry.path().lexically_relative(root).string()] = state;
    }
}

} // namespace

std::map<std::string, EntryState> Snapshot(const std::string &root)
{
    std::map<std::string, EntryState> entries;
    // The root itself gets no entry, so a change of its own mode or owner does not show.
    AddEntries(root, root, entries);
    return entries;
}

void PrintTo(const EntryState &state, std::ostream *out)
{
    *out << "{" << state.metadata << " | " << state.content.size() << " bytes: \"" << state.content.substr(0, 200)
         << (state.content.size() > 200 ? "..." : "") << "\"}";
}

std::string NewFileMetadata(mode_t mode)
{
    return Metadata(mode, geteuid(), getegid(), 1);
}

std::map<std::string, EntryState> WithWrittenContent(std::map<std::string, EntryState> before,
    const std::map<std::string, EntryState> &after, const std::map<std::string, std::string> &written)
{
    for (const auto &[name, content] : written) {
        // Must come before the content is set, which creates a missing entry. A name missing from
        // `after` too keeps empty metadata, and the result then differs from `after`.
        if (!before.count(name) && after.count(name))
            before[name].metadata = after.at(name).metadata;
        before[name].content = content;
    }
    return before;
}

bool BecomeNobody(const std::vector<gid_t> &groups)
{
    if (geteuid() != 0)
        return true; // an ordinary user has no rights to drop
    // Groups go first and the user last, because giving up uid 0 takes away the right to change
    // the others. Real, effective and saved ids are all set, so the process cannot switch back.
    return setgroups(groups.size(), groups.data()) == 0 && setresgid(kNobody, kNobody, kNobody) == 0
        && setresuid(kNobody, kNobody, kNobody) == 0;
}

bool HasUnnamedFiles(const std::string &folder)
{
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

bool WritesTemporaryFile(pid_t pid, const std::string &folder)
{
    // A process that has ended, or a descriptor closed meanwhile, leaves an empty listing or link
    // text and so no match.
    std::error_code error;
    for (const auto &fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        // An unnamed file shows as "FOLDER/#INODE (deleted)".
        std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        // `folder` must be spelled as the kernel shows it: absolute and with symbolic links
        // resolved.
        if (target.starts_with(folder + "/#") || target.starts_with(folder + "/.orvella-"))
            return true;
    }
    return false;
}

bool WaitFor(const std::function<bool()> &condition)
{
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < until;) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

std::string InterruptedSaveProblems(const std::map<std::string, EntryState> &before,
    std::map<std::string, EntryState> after, const std::string &target, const std::string &old,
    const std::string &saved, int signal, bool unnamedFiles)
{
    std::string problems;
    const std::string backup = target + ".orvella-backup";
    if (!after.count(target))
        return "the target is gone";
    // After SIGKILL a backup makes a half-written target acceptable, as long as the backup holds
    // the old content. It is then erased so that it does not count as left behind. Without a
    // backup the target itself must be whole.
    if (signal == SIGKILL && after.count(backup)) {
        if (after.at(backup).content != old)
            problems += "the backup does not hold the old content whole; ";
        after.erase(backup);
    } else if (after.at(target).content != old && after.at(target).content != saved) {
        problems += "the target is neither the old nor the new content but "
            + std::to_string(after.at(target).content.size()) + " bytes; ";
    }
    // Names count from the snapshot's root, so only temporary files directly in it are passed
    // over.
    if (signal == SIGKILL && !unnamedFiles)
        std::erase_if(after, [](const auto &entry) { return entry.first.starts_with(".orvella-"); });
    // Contents are checked above; a second link to the target sees the same.
    for (auto &[name, state] : after)
        if (before.count(name))
            state.content = before.at(name).content;
    for (const auto &[name, state] : after)
        if (!before.count(name))
            problems += "left behind: " + name + "; ";
    for (const auto &[name, state] : before)
        if (!after.count(name))
            problems += "gone: " + name + "; ";
        else if (after.at(name).metadata != state.metadata)
            problems += name + " was " + state.metadata + ", is " + after.at(name).metadata + "; ";
    return problems;
}

} // namespace orvella::test
