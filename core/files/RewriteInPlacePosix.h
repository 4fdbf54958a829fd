// The POSIX save's second way to finish: when the new content cannot be
// renamed over the target (a second hard link, metadata a new file cannot
// carry, a folder the user may not write), the existing file keeps its
// identity and its bytes are rewritten. A backup of the old content is made
// durable first, under a name that an interrupted save leaves behind for the
// user; the new length is reserved before any old byte changes; a failure or
// a signal before the final flush puts the old content back.
#pragma once

#include <string>
#include <sys/stat.h>
#include <vector>

namespace orvella::posixsave {

/// A name for the backup of `name` in `folder` that fits the file system's
/// limit; `attempt` 2, 3... when an earlier backup is still there.
std::string BackupName(const std::string &folder, const std::string &name, int attempt);

/// Rewrites the regular file `target` (whose status is `old`) in place with
/// the `newSize` bytes of `scratch`, under the caller's SignalsWait, its
/// backup in the first of `backupFolders` that takes it. Throws the create or
/// write text for `path`, or ends the program as a signal asks, with the old
/// content back.
void RewriteInPlace(const std::string &path, int target, const struct stat &old, int scratch, off_t newSize,
    const std::vector<std::string> &backupFolders, const std::string &name);

} // namespace orvella::posixsave
