// Bytes that wait before they may go on: in memory while they are few, then
// in a temporary file without a name, so that what waits (output held until
// the first coordinate has moved, a document's bytes held until the offsets
// are known or a target has ended) never holds memory that grows with it.
// HeldQueue keeps plain records in order the same way (coordinates found
// before the offsets are known, the comments inside a target).
#pragma once

#include "base/StreamLimits.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace orvella {

/// An unnamed temporary file for output on its way (see
/// OpenUnnamedTemporaryFile); throws CommandError with the write text and the
/// system's reason when none can be made.
int OpenSpoolFile();

/// An unnamed temporary file for bytes that wait, empty and at its start
/// when it is taken, given back when it goes: emptied, the process keeps a
/// few for the next to take, since making one and letting it go cost more
/// system time than most of what a small document's correction does.
class SpoolFile {
public:
    /// None yet.
    SpoolFile() = default;
    /// A kept file or a new one; throws as OpenSpoolFile does.
    static SpoolFile Take();
    ~SpoolFile();
    SpoolFile(SpoolFile &&other) noexcept;
    SpoolFile &operator=(SpoolFile &&other) noexcept;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }

private:
    explicit SpoolFile(int fd)
        : fd_(fd)
    {
    }
    void GiveBack();

    int fd_ = -1;
};

/// Bytes at the positions Start() to End() of a longer text, appended at the
/// end and dropped from the front.
class HeldBytes {
public:
    HeldBytes() = default;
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
    void WritePending();

    // Past this many bytes the held bytes go to the file.
    std::size_t inMemory_ = CurrentStreamLimits().heldInMemory;
    std::uint64_t start_ = 0;
    std::uint64_t end_ = 0;
    std::string memory_; // in memory: the bytes from start_ are those from memoryFrom_
    std::size_t memoryFrom_ = 0;
    bool spilled_ = false;
    SpoolFile file_;
    std::uint64_t fileStart_ = 0; // spilled: the position of the file's first byte
    std::string pending_; // spilled: the bytes after the file's last, not yet written to it
    std::string piece_;
};

/// A first-in first-out queue of plain records held as HeldBytes holds
/// bytes: written at its back and read back at its front in blocks, so that
/// memory stays that of the blocks and of what HeldBytes keeps in memory.
template <typename T> class HeldQueue {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    bool empty() const { return taken_ == front_.size() && held_.Start() == held_.End() && back_.empty(); }
    const T &front()
    {
        Refill();
        return front_[taken_];
    }
    void pop_front()
    {
        Refill();
        ++taken_;
    }
    void push_back(const T &value)
    {
        back_.push_back(value);
        if (back_.size() < kBlock)
            return;
        held_.Append({ reinterpret_cast<const char *>(back_.data()), back_.size() * sizeof(T) });
        back_.clear();
    }
    void clear()
    {
        front_.clear();
        taken_ = 0;
        back_.clear();
        held_.Reset(0);
    }

private:
    // Records at a time: a system call for each record would cost more than the record.
    static constexpr std::size_t kBlock = std::max<std::size_t>(1, (std::size_t { 64 } << 10) / sizeof(T));

    // The front block, from the held bytes while they hold records, else the back.
    void Refill()
    {
        if (taken_ < front_.size())
            return;
        front_.clear();
        taken_ = 0;
        if (held_.Start() == held_.End()) {
            front_.swap(back_);
            return;
        }
        std::uint64_t size = std::min<std::uint64_t>(held_.End() - held_.Start(), kBlock * sizeof(T));
        std::string_view bytes = held_.View(held_.Start(), held_.Start() + size, scratch_);
        front_.resize(static_cast<std::size_t>(size) / sizeof(T));
        std::memcpy(front_.data(), bytes.data(), bytes.size());
        held_.DropTo(held_.Start() + size);
    }

    std::vector<T> front_;
    std::size_t taken_ = 0;
    HeldBytes held_; // the records between the front block and the back one
    std::vector<T> back_;
    std::string scratch_;
};

} // namespace orvella
