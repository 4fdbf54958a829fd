// Small file helpers shared by the tests: a private temporary folder that
// removes itself, whole-file reads and writes of raw bytes, a snapshot of a
// folder, and what the fault matrices need to prepare a file, act as another
// user and catch a save halfway.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <ostream>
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

/// The unprivileged user that permission tests switch to when they run as root
/// (its group has the same number).
inline constexpr uid_t kNobody = 65534;
/// Another user (daemon) and a group (users) that Debian always has, for
/// files that belong to someone else.
inline constexpr uid_t kOtherUser = 1;
inline constexpr gid_t kSharedGroup = 100;

/// Who a permission test acts as.
struct User {
    uid_t uid;
    gid_t gid;
    const char *name;
};
inline constexpr User kRoot { 0, 0, "root" };
inline constexpr User kNobodyUser { kNobody, kNobody, "nobody" };

/// Turns a super-user process into "nobody" with `groups` as its
/// supplementary groups; true at once for a process that is not root.
bool BecomeNobody(const std::vector<gid_t> &groups = {});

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
/// Writes `bytes` and then sets the permission bits, which the umask would cut.
void WriteFile(const std::string &path, const std::string &bytes, mode_t mode);
/// Gives `path` (a link itself, not what it names) to another owner; fails the calling test when it cannot.
void Own(const std::string &path, uid_t user, gid_t group);
/// Runs a shell command that prepares a case (setfacl, setfattr); fails the calling test when it fails.
void Prepare(const std::string &command);
std::string DataFile(const std::string &name);

/// "loop.kml" in `dir`: a link to itself.
void MakeLinkLoop(const TempDir &dir);
/// "chain1.kml" in `dir`: 41 links in a row, one more than the system
/// follows, to "chain42.kml", which holds "old" and a line break.
void MakeLinkChain(const TempDir &dir);

/// A coordinates block of `tuples` equal tuple lines (29 bytes each).
std::string LargeDocument(std::size_t tuples);

/// What can be seen of one entry of a folder without following links.
struct EntryState {
    std::string metadata; // kind, permission bits, owner and group, links, extended attributes (ACLs too)
    std::string content; // a file's bytes, a link's text; a pipe or socket is never read
    bool operator==(const EntryState &) const = default;
};
/// Every entry under `root` (folders searched too) by its name below `root`,
/// so that any entry created, removed, changed, re-moded or re-owned shows.
std::map<std::string, EntryState> Snapshot(const std::string &root);
/// Prints the metadata and at most the first 200 bytes of the content.
void PrintTo(const EntryState &state, std::ostream *out);
/// The metadata a snapshot shows for a new plain file of this process with
/// permission bits `mode`, one link and no extended attributes.
std::string NewFileMetadata(mode_t mode);
/// The snapshot `before` as it must be once a write gave each entry of
/// `written` its new bytes: an entry that existed keeps its metadata, a new
/// one takes what `after` shows (its mode and owner are the usual ones).
std::map<std::string, EntryState> WithWrittenContent(std::map<std::string, EntryState> before,
    const std::map<std::string, EntryState> &after, const std::map<std::string, std::string> &written);

/// Whether `folder` can hold unnamed files (O_TMPFILE). Where it cannot, a
/// save needs a named temporary file, which SIGKILL leaves behind.
bool HasUnnamedFiles(const std::string &folder);
/// Whether process `pid` has a temporary file of `folder` open, unnamed or
/// named: it is writing the new content of a save.
bool WritesTemporaryFile(pid_t pid, const std::string &folder);
/// Polls `condition` until it holds (true) or 20 seconds have passed (false).
bool WaitFor(const std::function<bool()> &condition);

/// A save of `target` in a folder was ended by `signal`. Returns what is
/// wrong with the folder afterwards, or "": the target holds `old` or `saved`
/// whole and keeps its mode, owner and links, and nothing else changed. Only
/// SIGKILL may leave something behind: a backup holding `old` whole (the
/// target may then be anything), or a named temporary file where the folder
/// has no unnamed ones.
std::string InterruptedSaveProblems(const std::map<std::string, EntryState> &before,
    std::map<std::string, EntryState> after, const std::string &target, const std::string &old,
    const std::string &saved, int signal, bool unnamedFiles);

} // namespace orvella::test
