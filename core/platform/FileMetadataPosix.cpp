#include "platform/FileMetadataPosix.h"

#include <algorithm>
#include <cerrno>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace orvella {
namespace {

// The extended attribute names of `fd` (ACLs among them); true with an empty
// list where the file system keeps none, false when they cannot be listed.
bool AttributeNames(int fd, std::vector<std::string> &names)
{
    names.clear();
    for (;;) {
        ssize_t size = flistxattr(fd, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP;
        std::string list(static_cast<std::size_t>(size), '\0');
        size = flistxattr(fd, list.data(), list.size());
        if (size < 0 && errno == ERANGE)
            continue; // grew in between
        if (size < 0)
            return false;
        for (std::size_t at = 0; at < static_cast<std::size_t>(size);) {
            std::size_t end = list.find('\0', at);
            names.push_back(list.substr(at, end - at));
            at = end + 1;
        }
        return true;
    }
}

bool AttributeValue(int fd, const std::string &name, std::string &value)
{
    for (;;) {
        ssize_t size = fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0)
            return false;
        value.assign(static_cast<std::size_t>(size), '\0');
        size = fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (size < 0 && errno == ERANGE)
            continue;
        if (size < 0)
            return false;
        value.resize(static_cast<std::size_t>(size));
        return true;
    }
}

// Gives `to` exactly the extended attributes of `from`: the ACLs travel as
// the system.posix_acl_* attributes, and whatever the new file was born with
// (a folder's default ACL, a security label) is replaced or removed.
bool CopyAttributes(int from, int to)
{
    std::vector<std::string> names, present;
    if (!AttributeNames(from, names) || !AttributeNames(to, present))
        return false;
    std::string value;
    for (const std::string &name : names)
        if (!AttributeValue(from, name, value) || fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0)
            return false;
    for (const std::string &name : present)
        if (std::find(names.begin(), names.end(), name) == names.end() && fremovexattr(to, name.c_str()) != 0)
            return false;
    return true;
}

// The chattr flags a user may set (no-dump, no-atime, compression...);
// immutable and append-only files are never opened for writing at all.
constexpr int kCarriedFlags = FS_FL_USER_MODIFIABLE & ~(FS_IMMUTABLE_FL | FS_APPEND_FL);

bool CopyFlags(int from, int to)
{
    int wanted = 0, flags = 0;
    if (ioctl(from, FS_IOC_GETFLAGS, &wanted) != 0)
        return errno == ENOTTY || errno == ENOTSUP || errno == EINVAL; // a file system without flags
    if (ioctl(to, FS_IOC_GETFLAGS, &flags) != 0)
        return (wanted & kCarriedFlags) == 0;
    if ((flags & kCarriedFlags) == (wanted & kCarriedFlags))
        return true;
    flags = (flags & ~kCarriedFlags) | (wanted & kCarriedFlags);
    int now = 0;
    return ioctl(to, FS_IOC_SETFLAGS, &flags) == 0 && ioctl(to, FS_IOC_GETFLAGS, &now) == 0
        && (now & kCarriedFlags) == (wanted & kCarriedFlags);
}

} // namespace

// The owner goes first (a change of owner clears setuid, setgid and file
// capabilities), the mode last (writing the content and setting an ACL may
// have cleared setuid and setgid).
bool CarryMetadata(int from, const struct stat &old, int to)
{
    if (fchown(to, old.st_uid, old.st_gid) != 0)
        return false;
    if (!CopyAttributes(from, to) || !CopyFlags(from, to))
        return false;
    if (fchmod(to, old.st_mode & 07777) != 0)
        return false;
    // The system may quietly drop a bit (setgid for a group the user is not in).
    struct stat now;
    return fstat(to, &now) == 0 && now.st_uid == old.st_uid && now.st_gid == old.st_gid
        && (now.st_mode & 07777) == (old.st_mode & 07777);
}

} // namespace orvella
