// OwnLineSet: which lines of a list are its own rather than shared with the
// loaded text, a bit per line. Every 64 lines also record how many own lines
// come before them, so the place of an own line among the own lines is found
// in constant time. A list whose lines are all shared, the corrected copy of
// a document with nothing to correct, holds no bits at all.
#pragma once

#include "base/LargeArray.h"

#include <cstddef>
#include <cstdint>

namespace orvella {

class OwnLineSet {
public:
    /// A set of `lines` lines that are all shared.
    static OwnLineSet AllShared(std::size_t lines)
    {
        OwnLineSet set;
        set.count_ = lines;
        return set;
    }

    std::size_t Count() const { return count_; }
    /// Makes room for `lines` lines in all.
    void Reserve(std::size_t lines);
    /// Makes room for one more line; pushing it then cannot fail.
    void Prepare(bool own);
    /// Appends a line, own or shared; a failure appends nothing.
    void Push(bool own)
    {
        if (blocks_.empty() && !own)
            ++count_; // all lines so far are shared: nothing to record
        else
            PushMarked(own);
    }
    bool IsOwn(std::size_t line) const { return !blocks_.empty() && ((blocks_[line / 64].bits >> (line % 64)) & 1); }
    /// The number of own lines before `line`.
    std::size_t OwnBefore(std::size_t line) const
    {
        const Block &block = blocks_[line / 64];
        std::uint64_t below = (std::uint64_t { 1 } << (line % 64)) - 1;
        return block.ownBefore + static_cast<std::size_t>(__builtin_popcountll(block.bits & below));
    }

private:
    void PushMarked(bool own);

    struct Block {
        std::uint64_t bits; // bit i: line 64k + i is own
        std::uint64_t ownBefore; // own lines before line 64k
    };

    LargeArray<Block> blocks_; // empty while no line is own
    std::size_t count_ = 0;
    std::size_t own_ = 0;
};

} // namespace orvella
