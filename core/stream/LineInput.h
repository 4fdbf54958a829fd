// What the line mode reads, and how it cuts it: the source's bytes, each
// refused at once when it is a NUL (or the document starts in UTF-16 or
// UTF-32) and copied to the source's spool file, then, once the pole wait is
// over, the bytes that waited, read again before the rest of the source.
// The helpers below gather pieces into the text being cut into lines.
#pragma once

#include "base/LargeArray.h"
#include "files/HeldBytes.h"
#include "stream/StreamIo.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvella {

class LineInput {
public:
    explicit LineInput(const StreamSource &source)
        : source_(source)
        , count_(source)
    {
    }
    /// Takes in the bytes `source.start` holds, already read.
    void TakeInStart() { Take(source_.start.data(), source_.start.size()); }
    /// Up to `size` bytes; 0 at the document's end.
    std::size_t Read(char *buffer, std::size_t size);
    /// Counts `size` bytes of the source read by others, at offsets of their
    /// own, which have refused a NUL already.
    void CountReadElsewhere(std::size_t size) { count_.Add(size); }
    /// True while bytes read again are still to come.
    bool Replaying() const { return replay_ && replayAt_ < replay_->End(); }
    /// Reads `held` again, from its start, before the rest of the source.
    void Replay(HeldBytes &held)
    {
        replay_ = &held;
        replayAt_ = held.Start();
    }

private:
    void Take(const char *bytes, std::size_t size);

    const StreamSource &source_;
    ReadCount count_;
    std::string first_;
    bool ended_ = false;
    HeldBytes *replay_ = nullptr;
    std::uint64_t replayAt_ = 0;
    std::string scratch_;
};

/// Appends a piece of the input to `text`, and more pieces while they bring
/// no line break, so that a long line is read through without being looked
/// at again and again; returns true when the input has ended. It also
/// returns once when `text` grows past the long-line limit, so that a long
/// line can go on as it comes, and after one piece when `streaming` one.
bool ReadPieces(LargeArray<char> &text, LineInput &input, bool streaming = false);

/// Drops the first `size` bytes of `text`.
void DropFront(LargeArray<char> &text, std::size_t size);

/// Where the whole lines of `text` end: just past its last line break. At
/// the document's end everything is whole; before it, a final CR may yet be
/// the first half of a CR LF and waits for the next piece, like an
/// unfinished line.
std::size_t WholeLinesEnd(std::string_view text, bool atEnd);

} // namespace orvella
