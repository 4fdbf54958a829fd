/*
 * Wraps one memfd descriptor, whose single offset serves reads and writes alike.
 */
#include "MemoryFile.h"

#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace orvella::test {

MemoryFile::MemoryFile(std::string_view bytes)
    : fd_(memfd_create("orvella-test", MFD_CLOEXEC))
{
    if (fd_ < 0)
        throw std::runtime_error("no memory file");
    Append(bytes);
}

MemoryFile::~MemoryFile()
{
    if (fd_ >= 0)
        close(fd_);
}

MemoryFile::MemoryFile(MemoryFile &&other) noexcept
    : fd_(other.fd_)
{
    // The destructor skips -1, so the descriptor is closed once.
    other.fd_ = -1;
}

void MemoryFile::Append(std::string_view bytes)
{
    lseek(fd_, 0, SEEK_END);
    // A write may take fewer bytes than asked; the loop sends the rest.
    while (!bytes.empty()) {
        ssize_t n = write(fd_, bytes.data(), bytes.size());
        if (n <= 0)
            throw std::runtime_error("cannot write the memory file");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    Rewind();
}

void MemoryFile::Rewind() const
{
    lseek(fd_, 0, SEEK_SET);
}

std::string MemoryFile::Bytes() const
{
    // Seeking gives the size and leaves the offset at the end, which pread does not move, so call
    // Rewind before reading on.
    std::string bytes(static_cast<std::size_t>(lseek(fd_, 0, SEEK_END)), '\0');
    if (pread(fd_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("cannot read the memory file");
    return bytes;
}

} // namespace orvella::test
