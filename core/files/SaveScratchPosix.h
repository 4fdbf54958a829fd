// The pieces a POSIX save is built from, shared by its two ways to finish
// (the rename over the target and the in-place rewrite): the scratch file
// that holds new content until it is whole (unnamed where the file system
// allows, otherwise a short random name removed on every path), giving such
// a file a name, copying in pieces that a signal can stop, and flushing a
// folder's names. Only the save's own files include this.
#pragma once

#include "files/SaveLeftovers.h"
#include "platform/Files.h"

#include <string>
#include <sys/types.h>

namespace orvella::posixsave {

/// The folder of a target that cannot be replaced in its own folder: its
/// backup waits here, where files survive a restart of the machine.
inline constexpr char kSpareFolder[] = "/var/tmp/";

/// The folder part of a name, always ending in a delimiter.
std::string FolderOf(const std::string &path);

/// A short temporary name in `folder` (ending in a delimiter).
std::string TemporaryName(const std::string &folder);

/// Gives the unnamed file `fd` the name `name`; 0 or the system's reason.
int LinkUnnamed(int fd, const std::string &name);

/// Where the new content waits until it is complete: an unnamed file, or
/// where the file system has none, a named one removed on every path.
struct Scratch {
    Descriptor fd;
    Leftover name;
    std::string folder;
};

/// 0 with `scratch` open in `folder`, or the system's reason.
int OpenScratch(const std::string &folder, mode_t mode, Scratch &scratch);

/// Makes the names in `folder` durable; false when the disk reports a failure.
bool SyncFolder(const std::string &folder);

/// Closes the files of a save whose new content has taken the target's place
/// and flushes the folder; never fails the save.
void FinishCommittedSave(Descriptor &scratch, const std::string &folder, Descriptor &target);

/// What CopyBytes returns when a signal cancelled the save it copies for.
inline constexpr int kCancelled = -1;

/// Which copies a signal may stop: those that make a save's backup or new
/// content, never the one that puts the old content back.
enum class Copy { Cancellable, ToTheEnd };

/// Copies `size` bytes from the start of `from` to the start of `to`; 0, the
/// system's reason, or kCancelled.
int CopyBytes(int from, int to, off_t size, Copy copy);

} // namespace orvella::posixsave
