// The line mode on the reading thread: until the offsets are fixed, and for
// the whole document where there is one core. A line longer than the
// long-line limit is never held in memory: outside a block it goes out as it
// comes; inside one it waits in a LongLine, whose end decides it.
//
// The pole wait: a tuple line whose latitude fixes no offsets (one at a pole)
// waits, with everything after it, while a scout (a copy of the shifter)
// takes the lines that follow until a latitude fixes them or the document
// ends. The bytes that wait go to HeldBytes as they are read, and are read
// again, and corrected, once the offsets are fixed.
#pragma once

#include "base/LargeArray.h"
#include "files/HeldBytes.h"
#include "rules/ShiftCoordinates.h"
#include "stream/LineInput.h"
#include "stream/LineRuleCount.h"
#include "stream/LongLine.h"
#include "stream/StreamIo.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace orvella {

/// The corrected text of the lines corrected on the reading thread, on its
/// way out in pieces through a HeldOutput.
class LineOutput {
public:
    explicit LineOutput(HeldOutput &out)
        : out_(out)
    {
    }
    /// Room for `size` bytes, after the bytes committed so far.
    char *Room(std::size_t size);
    /// Keeps the first `size` bytes of the room given.
    void Commit(std::size_t size) { buffer_.Commit(size); }
    /// Writes what is committed, unless the output is still held.
    void Flush();

private:
    HeldOutput &out_;
    LargeArray<char> buffer_;
};

class LineByLine {
public:
    LineByLine(TupleShifter &shifter, HeldOutput &held, LineRuleCoverage &coverage, LineInput &input)
        : shifter_(shifter)
        , held_(held)
        , out_(held)
        , coverage_(coverage)
        , input_(input)
    {
    }

    /// Corrects and drops what `text` holds as far as it can; what stays is
    /// the start of an unfinished line. Returns false when the waiting bytes
    /// are to be read again, so that the document has not ended after all.
    bool Correct(LargeArray<char> &text, bool atEnd);
    /// True while the text continues a long line.
    bool InLongLine() const { return passing_ || longLine_; }
    /// Writes what is corrected, unless the output is still held.
    void Flush() { out_.Flush(); }

private:
    void TakeLine(std::string_view line, std::size_t start);
    void TakeLongLinePart(std::string_view part, bool ended);
    void EndLongLine(std::string_view lineBreak, std::size_t next);
    void Corrected(LineFate fate);
    void StartScout(std::size_t from);
    void EndScout(LargeArray<char> &text);
    void Drop(LargeArray<char> &text, std::size_t size);

    TupleShifter &shifter_;
    HeldOutput &held_;
    LineOutput out_;
    LineRuleCoverage &coverage_;
    LineInput &input_;
    bool passing_ = false; // the text continues a long line outside a block
    std::optional<LongLine> longLine_; // the text continues a long line inside one
    std::optional<TupleShifter> scout_;
    HeldBytes waiting_; // the document's bytes from the waiting line on, while the scout reads
    std::size_t waitingFrom_ = 0; // where, in the text being cut, the waiting bytes start
};

} // namespace orvella
