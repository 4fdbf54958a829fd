// What a file has besides its bytes and its name, and the carrying of it to
// a new file: owner and group, permission bits with setuid, setgid and
// sticky, extended attributes (ACLs are kept as system.posix_acl_* attributes)
// and the chattr flags a user may set. A save that replaces a file by
// renaming a new one over it must carry all of this, or not rename at all.
#pragma once

#include <sys/stat.h>

namespace orvella {

/// Gives the new file `to` everything of the old file `from` (whose status is
/// `old`) that a rename would otherwise lose. False when any of it cannot be
/// carried (another owner, a group the user is not in, an attribute the user
/// may not set); `to` may then be half done.
bool CarryMetadata(int from, const struct stat &old, int to);

} // namespace orvella
