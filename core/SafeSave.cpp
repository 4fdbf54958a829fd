#include "SafeSave.h"

#include "CommandError.h"
#include "FileNames.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvella {

void WriteAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            RaiseWriteError();
        }
        if (n == 0)
            RaiseWriteError();
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

namespace {

// The file a name finally denotes: symbolic links are followed (a link to a
// file that does not exist yet names the file to create), so that saving
// over a link replaces the file behind it and keeps the link.
std::string ResolveLinks(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        ssize_t n = readlink(path.c_str(), target.data(), target.size());
        if (n < 0)
            return path;
        target.resize(static_cast<std::size_t>(n));
        path = (!target.empty() && target[0] == '/') ? target : DirectoryPart(path) + target;
    }
    return path; // a loop of links: let the open below report it
}

class TemporaryFile {
public:
    explicit TemporaryFile(const std::string &target)
    {
        path_ = DirectoryPart(target) + "." + NamePart(target) + ".orvella-XXXXXX";
        fd_ = mkostemp(path_.data(), O_CLOEXEC);
    }
    ~TemporaryFile()
    {
        if (fd_ >= 0)
            close(fd_);
        if (!kept_)
            unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    int Fd() const { return fd_; }
    const std::string &Path() const { return path_; }
    int CloseFd()
    {
        int result = close(fd_);
        fd_ = -1;
        return result;
    }
    void Keep() { kept_ = true; }

private:
    std::string path_;
    int fd_ = -1;
    bool kept_ = false;
};

mode_t CurrentUmask()
{
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

} // namespace

void SaveFileSafely(const std::string &path, const std::function<void(int fd)> &write)
{
    const std::string target = ResolveLinks(path);

    struct stat existing;
    bool exists = stat(target.c_str(), &existing) == 0;
    if (exists) {
        if (S_ISDIR(existing.st_mode))
            RaiseCreateError(path, EISDIR);
        // A file without any write permission is read-only to everyone, the
        // super-user included: replacing it would defeat the user's intent.
        if ((existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            RaiseCreateError(path, EACCES);
        // Ask the system whether we may write the file itself, not only its folder.
        int probe = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (probe < 0)
            RaiseCreateError(path, errno);
        close(probe);
        if (!S_ISREG(existing.st_mode)) {
            // A device or a pipe cannot be replaced by renaming: write to it directly.
            int fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
            if (fd < 0)
                RaiseCreateError(path, errno);
            try {
                write(fd);
            } catch (...) {
                close(fd);
                throw;
            }
            if (close(fd) != 0)
                RaiseWriteError();
            return;
        }
    }

    TemporaryFile temp(target);
    if (temp.Fd() < 0)
        RaiseCreateError(path, errno);

    write(temp.Fd());

    // Permissions go on before the flush, so that even after a crash the
    // renamed file never carries the temporary file's private mode.
    if (exists) {
        fchmod(temp.Fd(), existing.st_mode & 07777);
        if (geteuid() == 0)
            (void)fchown(temp.Fd(), existing.st_uid, existing.st_gid);
    } else {
        fchmod(temp.Fd(), 0666 & ~CurrentUmask());
    }
    if (fsync(temp.Fd()) != 0)
        RaiseWriteError();
    if (temp.CloseFd() != 0)
        RaiseWriteError();

    if (rename(temp.Path().c_str(), target.c_str()) != 0)
        RaiseCreateError(path, errno);
    temp.Keep();

    // Make the rename itself durable; a failure here loses nothing.
    int dir
        = open(DirectoryPart(target).empty() ? "." : DirectoryPart(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

} // namespace orvella
