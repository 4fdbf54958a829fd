// A file that lives in memory alone (memfd), for the tests that hand a
// stream, a parser or a program a descriptor: it needs no folder, leaves
// nothing behind, and is read from its start unless the test moves on.
#pragma once

#include <string>
#include <string_view>

namespace orvella::test {

class MemoryFile {
public:
    /// A file holding `bytes`, read from its start.
    explicit MemoryFile(std::string_view bytes = {});
    ~MemoryFile();
    MemoryFile(MemoryFile &&other) noexcept;
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;
    MemoryFile &operator=(MemoryFile &&) = delete;

    int Fd() const { return fd_; }
    /// Writes `bytes` after what the file holds, and goes back to its start.
    void Append(std::string_view bytes);
    /// Goes back to the start, so that the file is read again from there.
    void Rewind() const;
    /// Everything the file holds, wherever its reads and writes have come to.
    std::string Bytes() const;

private:
    int fd_;
};

} // namespace orvella::test
