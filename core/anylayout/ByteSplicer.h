// Splicing bytes: the any-layout correction writes every byte of the document
// as it came, except the coordinate texts it replaces. The bytes read and not
// yet written wait in UnwrittenBytes (past a small size in a temporary file),
// and ByteSplicer copies them to the output with the new texts in place.
#pragma once

#include "files/HeldBytes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace orvella {

/// The document's bytes from a position on: those kept from earlier pieces,
/// then the piece being read, which belongs to the caller.
class UnwrittenBytes {
public:
    /// Bytes of a document whose first piece starts at `start`.
    explicit UnwrittenBytes(std::uint64_t start = 0)
        : pieceStart_(start)
        , arrived_(start)
    {
    }

    /// The next piece of the document; it stays valid until Keep().
    void Arrived(std::string_view piece);
    /// Keeps the bytes from `position` on (copying what it needs of the
    /// piece) and forgets those before it.
    void Keep(std::uint64_t position);

    /// The bytes from `start` to `end` as one piece.
    std::string_view View(std::uint64_t start, std::uint64_t end);
    /// Calls take(bytes) for the bytes from `start` to `end`, in order, in
    /// pieces of at most `largest` bytes read back from the file where they
    /// wait there, so that a long text is never held whole.
    template <typename Take> void Read(std::uint64_t start, std::uint64_t end, std::size_t largest, Take take)
    {
        while (start < end && start < held_.End()) {
            std::uint64_t stop = std::min({ end, held_.End(), start + largest });
            take(held_.View(start, stop, readBack_));
            start = stop;
        }
        if (start < end)
            take(FromPiece(start, end));
    }
    /// Calls take(bytes) for the bytes from `start` to `end`, in order; where
    /// they are at hand (SetAtHand), without reading them back.
    template <typename Take> void Copy(std::uint64_t start, std::uint64_t end, Take take)
    {
        if (start < held_.End()) {
            std::uint64_t stop = std::min(end, held_.End());
            if (start >= atHandAt_ && stop <= atHandAt_ + atHand_.size())
                take(atHand_.substr(
                    static_cast<std::size_t>(start - atHandAt_), static_cast<std::size_t>(stop - start)));
            else
                held_.Each(start, stop, take);
            start = stop;
        }
        if (start < end)
            take(FromPiece(start, end));
    }
    /// The bytes from `at` on are `text` for now: a text read back and being
    /// read, which a copy then takes instead of reading it back again.
    void SetAtHand(std::string_view text, std::uint64_t at)
    {
        atHand_ = text;
        atHandAt_ = at;
    }

private:
    std::string_view FromPiece(std::uint64_t start, std::uint64_t end) const
    {
        return piece_.substr(static_cast<std::size_t>(start - pieceStart_), static_cast<std::size_t>(end - start));
    }

    HeldBytes held_;
    std::string_view piece_;
    std::uint64_t pieceStart_ = 0;
    std::uint64_t arrived_ = 0;
    std::string readBack_; // a piece read back from held_
    std::string joined_; // a view that spans held_ and the piece
    std::string_view atHand_;
    std::uint64_t atHandAt_ = 0;
};

/// Writes the document from its first byte on, with texts in place of some
/// of its bytes, and hands the output to a sink in blocks.
class ByteSplicer {
public:
    using Sink = std::function<void(std::string_view bytes)>;

    /// Writes from `from` on; the output block starts at `firstBlock` bytes
    /// (up to the usual block), so that output of a known size grows no block.
    ByteSplicer(UnwrittenBytes &bytes, Sink sink, std::uint64_t from = 0, std::size_t firstBlock = 0);
    ~ByteSplicer();
    ByteSplicer(const ByteSplicer &) = delete;
    ByteSplicer &operator=(const ByteSplicer &) = delete;

    /// Where the bytes not yet written start.
    std::uint64_t WrittenTo() const { return writtenTo_; }
    /// Writes the document's bytes up to `end`.
    void CopyTo(std::uint64_t end);
    /// Goes on from `position`: the bytes before it have been written elsewhere.
    void SkipTo(std::uint64_t position) { writtenTo_ = std::max(writtenTo_, position); }
    /// Writes the document's bytes up to `start`, then the text that
    /// write(buffer) puts into a buffer of `largest` bytes (returning its
    /// size) in place of the bytes from `start` to `end`.
    template <typename Write> void Replace(std::uint64_t start, std::uint64_t end, std::size_t largest, Write write)
    {
        CopyTo(start);
        Reserve(largest);
        outUsed_ += write(out_.get() + outUsed_);
        writtenTo_ = end;
    }
    /// Hands what is written to the sink.
    void Send();

private:
    void Reserve(std::size_t size);
    void Append(const char *bytes, std::size_t size);

    UnwrittenBytes &bytes_;
    Sink sink_;
    std::uint64_t writtenTo_ = 0;
    std::unique_ptr<char[]> out_; // the output block
    std::size_t outCapacity_ = 0;
    std::size_t outUsed_ = 0;
    std::size_t firstBlock_;
};

} // namespace orvella
