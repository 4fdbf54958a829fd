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
// for a replace goes on with the file that took the old one's place. Once
// the new content has taken the target's place, nothing fails the save any
// more: a failure always means the target is as it was.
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
/// file, a missing or closed folder, a loop of links) and with the write text
/// when not every byte reached the disk; either way the target is left as it
/// was. Waits while another save holds the target's lock. An exception thrown by `write` leaves the target and its
/// folder as they were and is rethrown unchanged.
void SaveFileSafely(const std::string &path, const std::function<void(int fd)> &write);

/// True when `path` names the program's own standard output (/dev/stdout,
/// /proc/self/fd/1, a link to either), which SaveFileSafely writes to as it
/// is, without a temporary file.
bool SavesToStandardOutput(const std::string &path);

/// Writes all `size` bytes or throws CommandError with the write text.
void WriteAll(int fd, const char *data, std::size_t size);

/// Lets SIGINT, SIGTERM and SIGHUP end the program without leaving a
/// temporary file or backup of a save behind, and makes them wait while an
/// existing file is half rewritten. Signals that are ignored or handled
/// elsewhere are left alone. Call once at start, before any thread is made.
void InstallSaveSignalHandlers();

} // namespace orvella
