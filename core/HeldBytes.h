// Bytes that wait before they may go on: in memory while they are few, then
// in a temporary file without a name, so that what waits (output held until
// the first coordinate has moved, a document's bytes held until the offsets
// are known or a target has ended) never holds memory that grows with it.
#pragma once

#include "StreamLimits.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvella {

/// Bytes at the positions Start() to End() of a longer text, appended at the
/// end and dropped from the front.
class HeldBytes {
public:
    HeldBytes() = default;
    ~HeldBytes();
    HeldBytes(const HeldBytes &) = delete;
    HeldBytes &operator=(const HeldBytes &) = delete;

    std::uint64_t Start() const { return start_; }
    std::uint64_t End() const { return end_; }

    /// Holds nothing, from `position` on.
    void Reset(std::uint64_t position);
    /// Forgets the bytes before `position`.
    void DropTo(std::uint64_t position);
    /// Throws CommandError with the write text when the file cannot take them.
    void Append(std::string_view bytes);
    /// The bytes from `from` to `to`, all held: in place, or read into `scratch`.
    std::string_view View(std::uint64_t from, std::uint64_t to, std::string &scratch);
    /// Calls take(bytes) for the bytes from `from` to `to`, in order, in pieces.
    template <typename Take> void Each(std::uint64_t from, std::uint64_t to, Take take)
    {
        if (!spilled_) {
            take(View(from, to, piece_));
            return;
        }
        while (from < to) {
            auto size = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, inMemory_));
            piece_.resize(size);
            ReadBack(from, piece_.data(), size);
            take(std::string_view(piece_));
            from += size;
        }
    }

private:
    void Unspill();
    void Emptied();
    void MemoryDropped();
    void ReadBack(std::uint64_t from, char *to, std::size_t size);

    // Past this many bytes the held bytes go to the file.
    std::size_t inMemory_ = CurrentStreamLimits().heldInMemory;
    std::uint64_t start_ = 0;
    std::uint64_t end_ = 0;
    std::string memory_; // in memory: the bytes from start_ are those from memoryFrom_
    std::size_t memoryFrom_ = 0;
    bool spilled_ = false;
    int file_ = -1;
    std::uint64_t fileStart_ = 0; // spilled: the position of the file's first byte
    std::string piece_;
};

} // namespace orvella
