// The tables of what a save must survive, each written once: the targets a
// careless save would damage, and the moments a signal may end a save. The
// core's save runs every row (tests/core); each program runs a row of each
// through its own way of saving, which shows that it saves through that same
// code, and keeps in its own suite only what is its own (standard output,
// the input as the target, its messages).
#pragma once

#include "Program.h"
#include "TestFiles.h"

#include <csignal>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace orvella::test {

/// A target a careless save would damage. The folder it is prepared in may
/// be written by anyone and holds "in.kml" (the sample document) and
/// "closed", an empty folder.
struct SaveCase {
    const char *save;
    std::vector<User> users; // the users the save runs as
    std::function<void(const TempDir &, const User &)> prepare;
    std::string target; // the name saved into
    std::vector<std::string> written; // the entries that then hold the new content; every other one stays as it was
    std::vector<gid_t> groups = {}; // the unprivileged user's supplementary groups
    const char *pipe = nullptr; // a named pipe in the folder, and the test reads what the save wrote to it
};

/// Every target the save must write and keep everything else about.
const std::vector<SaveCase> &SaveCases();
/// The row of SaveCases() called `save`.
const SaveCase &SaveCaseNamed(std::string_view save);

/// Saves the new content into `target` of `dir` as `user`, with `groups` as
/// its supplementary groups: "" when the save succeeded, else what went wrong.
using SaveAs = std::function<std::string(
    const TempDir &dir, const std::string &target, const User &user, const std::vector<gid_t> &groups)>;

/// Runs `c` once for each of its users: prepares a folder, saves through
/// `save`, and checks that the save succeeded, that a named pipe received
/// `content`, and that the folder changed only in the entries `c` writes,
/// each of which now holds `content`.
void CheckSaveCase(const SaveCase &c, const std::string &content, const SaveAs &save);

/// A save of a large file ended by a signal in its middle: while the new
/// content is written, or while an existing file is rewritten in place (once
/// its backup exists). A signal the program answers leaves nothing beside
/// the target; SIGKILL, which it cannot answer, leaves the target whole (or,
/// in place, a backup beside it that holds the old content whole).
struct Interruption {
    const char *when;
    int signal;
    bool inPlace; // the target has a second link, so it is rewritten in place
    bool namedTemporaryFile; // the file system has no unnamed temporary files (FileCallHooks fakes that)
};
inline constexpr Interruption kInterruptions[] = {
    { "SIGTERM while the new content is written", SIGTERM, false, false },
    { "SIGKILL while the new content is written", SIGKILL, false, false },
    { "SIGTERM while the target is rewritten in place", SIGTERM, true, false },
    { "SIGKILL while the target is rewritten in place", SIGKILL, true, false },
    { "SIGINT while a named temporary file is written", SIGINT, false, true },
    { "SIGTERM while a named temporary file is written", SIGTERM, false, true },
    { "SIGHUP while a named temporary file is written", SIGHUP, false, true },
};
/// The row of kInterruptions that happens `when`.
const Interruption &InterruptionAt(std::string_view when);
/// Makes `dir` a folder anyone may write, holding "target.kml" with `old`,
/// owned by `user`, and for an interruption in place "link.kml", a second
/// link to it: what the save that `interruption` ends finds. Returns whether
/// that save's new file is an unnamed one (see InterruptedSaveProblems).
bool PrepareInterruptedSave(
    const TempDir &dir, const Interruption &interruption, const std::string &old, const User &user);

/// The forked copy `child` saves into "target.kml" of `dir` and stops itself
/// halfway (FileCallHooks): checks that it is halfway (the backup of an
/// in-place rewrite, or the save's new file, is there), ends it by the
/// signal of `interruption`, and checks that the signal ended it and that the
/// folder, `before` the save, now holds `old` or `saved` whole and nothing
/// else (see InterruptedSaveProblems; `unnamed` as PrepareInterruptedSave says).
void EndHalfwaySave(const Child &child, const TempDir &dir, const Interruption &interruption,
    const std::map<std::string, EntryState> &before, const std::string &old, const std::string &saved, bool unnamed);

/// Where a signal finds a save (the points PauseSave.cpp stops at), and
/// whether the new content has by then taken the target's place: before that
/// the signal cancels the save, after it the save has succeeded.
struct SavePoint {
    const char *where;
    const char *pauseAt; // ORVELLA_PAUSE_AT
    bool inPlace; // the target has a second link, so it is rewritten in place
    bool committed;
};
inline constexpr SavePoint kSavePoints[] = {
    { "halfway through the in-place rewrite", "rewrite", true, false },
    { "once the in-place rewrite is done", "rewritten", true, true },
    { "just after the rename over the target", "renamed", false, true },
};
/// The row of kSavePoints that stops at `pauseAt`.
const SavePoint &SavePointAt(std::string_view pauseAt);

/// Every signal another process or a limit may send to end a program, the
/// ones it may catch.
struct NamedSignal {
    const char *name;
    int signal;
};
inline const NamedSignal kCatchableSignals[] = {
    { "SIGINT", SIGINT },
    { "SIGTERM", SIGTERM },
    { "SIGHUP", SIGHUP },
    { "SIGQUIT", SIGQUIT },
    { "SIGUSR1", SIGUSR1 },
    { "SIGUSR2", SIGUSR2 },
    { "SIGALRM", SIGALRM },
    { "SIGVTALRM", SIGVTALRM },
    { "SIGPROF", SIGPROF },
    { "SIGXCPU", SIGXCPU },
    { "SIGIO", SIGIO },
    { "SIGPWR", SIGPWR },
    { "SIGSTKFLT", SIGSTKFLT },
    { "SIGRTMIN", SIGRTMIN },
    { "SIGRTMAX", SIGRTMAX },
};

} // namespace orvella::test
