// PackedLengths: a list of lengths kept in little more than a byte each, for
// the index of a line list. A file of millions of short lines is the normal
// case, and an index of a full position per line (8 bytes) would cost many
// times the file: on a file of empty lines the window's memory measured
// 17.1 times the file with such an index and 2.3 times with this one.
//
// Each length below 255 takes one byte; longer ones take the byte 255 and are
// kept aside, in order, in full. Every 64th entry also records in full where
// it starts (the sum of the lengths before it), so a position is found by
// adding at most 63 lengths, and a pass in order costs a step per entry.
#pragma once

#include "base/LargeArray.h"

#include <cstddef>
#include <cstdint>

namespace orvella {

class PackedLengths {
public:
    /// An entry: where it starts (the sum of the lengths before it) and its length.
    struct Span {
        std::size_t offset;
        std::size_t length;
    };

    std::size_t Count() const { return bytes_.size(); }
    /// Makes room for `count` entries in all, so that pushing them allocates
    /// nothing for short lengths.
    void Reserve(std::size_t count);
    /// Makes room for one more entry of `length`; pushing it then cannot fail.
    void Prepare(std::size_t length)
    {
        bytes_.Extend(1);
        if (length >= kLongMark)
            longLengths_.Extend(1);
        if (bytes_.size() % kStride == 0)
            checkpoints_.Extend(1);
    }
    /// Appends a length; a failure appends nothing.
    void Push(std::size_t length)
    {
        Prepare(length); // everything that can fail comes first
        if (bytes_.size() % kStride == 0)
            checkpoints_.push_back({ total_, longLengths_.size() });
        if (length >= kLongMark) {
            longLengths_.push_back(length);
            bytes_.push_back(kLongMark);
        } else {
            bytes_.push_back(static_cast<std::uint8_t>(length));
        }
        total_ += length;
    }
    /// Entry `index`; costs the addition of at most 63 lengths.
    Span At(std::size_t index) const;

    /// Reads the entries in order, each in constant time.
    class Reader {
    public:
        Reader() = default;
        explicit Reader(const PackedLengths &lengths)
            : lengths_(&lengths)
        {
        }
        Span Next()
        {
            Span span { offset_, lengths_->LengthAt(index_++, longIndex_) };
            offset_ += span.length;
            return span;
        }

    private:
        const PackedLengths *lengths_ = nullptr;
        std::size_t index_ = 0;
        std::size_t offset_ = 0;
        std::size_t longIndex_ = 0; // long lengths before entry index_
    };

private:
    static constexpr std::size_t kStride = 64; // entries per checkpoint
    static constexpr std::uint8_t kLongMark = 0xFF; // the length is kept aside in full

    struct Checkpoint {
        std::uint64_t offset; // where the entry starts
        std::uint64_t longIndex; // long lengths before it
    };

    // The length of entry `index`, which has `longIndex` long lengths before
    // it; a long length moves `longIndex` on.
    std::size_t LengthAt(std::size_t index, std::size_t &longIndex) const
    {
        std::uint8_t length = bytes_[index];
        return length == kLongMark ? longLengths_[longIndex++] : length;
    }

    LargeArray<std::uint8_t> bytes_;
    LargeArray<std::uint64_t> longLengths_;
    LargeArray<Checkpoint> checkpoints_;
    std::size_t total_ = 0; // the sum of all lengths: where the next entry starts
};

} // namespace orvella
