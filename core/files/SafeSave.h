// Saving never destroys the file it replaces, and never leaves anything
// behind. The new content is first written whole to an unnamed temporary
// file (O_TMPFILE) in the target's folder and flushed to the disk; then one
// of two things happens:
//
// - Replace: when the new file can carry everything the old one had (its
//   owner and group, permission bits with setuid, setgid and sticky, ACLs
//   and extended attributes, file flags) and the target has a single link,
//   the temporary file gets the old file's metadata, a name, and is renamed
//   over the target in one step.
// - Rewrite in place: otherwise (a second hard link, a group file saved by a
//   member who is not its owner, a folder the user may not write...) the
//   existing file is kept and its content rewritten: a backup copy of the
//   old content is made durable first, the new length is reserved on the
//   disk, the new bytes go over the old, and only once they are on the disk
//   is the backup removed. A failure on the way puts the old content back.
//
// Before it reads anything of an existing regular file, a save takes an
// exclusive lock on it, so that two saves of one file, from any programs,
// follow each other and the file holds one whole output; a save that waited
// for a replace goes on with the file that took the old one's place. A
// backup that an interrupted save left (SIGKILL, a power cut) stops every
// later save of the target until the user has restored or removed it.
//
// The rename, or the flush that ends an in-place rewrite, is the commit
// point. Before it, a failure or a signal puts everything back (the signal
// then ends the program); after it, nothing fails the save any more and a
// signal waits until the save is done: a failure always means the target is
// as it was, and the target is new only after a success.
//
// Targets that are not regular files (a pipe, a device, a socket) are
// written to directly, and a target that is the program's own standard
// output is written to standard output. Symbolic links are resolved by the
// system, never by hand, so the file behind a link is the one saved.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace orvella {

/// Creates or replaces `path` with what `write` writes to the descriptor it is
/// given (in as many pieces as it likes). Throws CommandError with the create
/// text when the target cannot be created or replaced (a folder, a read-only
/// file, a missing or closed folder, a loop of links), with the
/// interrupted-save text when a backup that an interrupted save left beside
/// the target is still there, and with the write text when not every byte
/// reached the disk; either way the target is left as it was. Waits while
/// another save holds the target's lock. An exception thrown by `write`
/// leaves the target and its folder as they were and is rethrown unchanged.
void SaveFileSafely(const std::string &path, const std::function<void(int fd)> &write);

/// True when `path` names the program's own standard output (/dev/stdout,
/// /proc/self/fd/1, a link to either), which SaveFileSafely writes to as it
/// is, without a temporary file.
bool SavesToStandardOutput(const std::string &path);

/// Writes all `size` bytes or throws CommandError with the write text.
void WriteAll(int fd, const char *data, std::size_t size);

/// Whether `fd` is the new file of the save that this thread is writing,
/// which the save flushes to the disk once it is complete: its writer may
/// have the disk take what it has written while it writes on, so that the
/// flush at the end finds little left to write. False for every other
/// descriptor (a pipe, standard output, a file written to as it is).
bool IsFlushedOnceComplete(int fd);

/// While it lives, marks `fd` as the new file of the save this thread is
/// writing (see IsFlushedOnceComplete); for the saves themselves.
class FlushedOnceComplete {
public:
    explicit FlushedOnceComplete(int fd);
    ~FlushedOnceComplete();
    FlushedOnceComplete(const FlushedOnceComplete &) = delete;
    FlushedOnceComplete &operator=(const FlushedOnceComplete &) = delete;

private:
    int previous_;
};

/// What a signal that comes once a save has committed does to the program.
enum class SignalsOnceSaved {
    /// The program ends with status 0 as soon as the save is done (the
    /// window, which has nothing left to do for it).
    EndTheProgram,
    /// The run goes on to its end and exits as it would have without the
    /// signal (the command line, whose run ends with its report).
    WaitForTheRunsEnd,
    /// The program ends as the signal asks as soon as the save is done (the
    /// command line's batch: the files saved stay, the rest are not begun).
    EndAsTheSignalAsks,
};

/// Lets every signal that would end the program (SIGINT, SIGTERM, SIGHUP,
/// SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU... on POSIX; the console's events on
/// Windows) end it without leaving a temporary file or backup of a save
/// behind, and makes it wait while a save is being finished: before the
/// commit point it cancels the save, which puts back what it changed; after
/// it the save is a success and `onceSaved` says what follows. Signals that
/// are ignored or handled elsewhere are left alone. Call once at start,
/// before any thread is made.
void InstallSaveSignalHandlers(SignalsOnceSaved onceSaved = SignalsOnceSaved::EndTheProgram);

/// Changes what a signal that comes once a save has committed does, for the
/// saves to come; the handlers stay as they were installed.
void SetSignalsOnceSaved(SignalsOnceSaved onceSaved);

} // namespace orvella
