// An open descriptor that closes itself, for the units that open files of
// their own (a save's temporary file, a KMZ's input and corrected entries).
#pragma once

#include <unistd.h>
#include <utility>

namespace orvella {

class Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : fd_(fd)
    {
    }
    ~Descriptor()
    {
        if (fd_ >= 0)
            close(fd_); // no late write failure shows here: a file written to is closed by Close()
    }
    Descriptor(Descriptor &&other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {
    }
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release() { return std::exchange(fd_, -1); }
    /// Closes the descriptor; false (with errno) when the system reports a
    /// late failure of the writes, as NFS may.
    bool Close() { return close(std::exchange(fd_, -1)) == 0; }

private:
    int fd_;
};

} // namespace orvella
