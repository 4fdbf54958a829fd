// The any-layout correction: the document is read as XML, and every
// coordinate a KML element holds is moved however the exporter laid it out,
// while every other byte of the file stays exactly as it was. It runs as a
// pipeline: ExpatFeeder feeds the parser and reports its events with byte
// positions; TargetReader follows them and finds the targets that may be
// read; TextReader reads the coordinates in a target's text (what each
// target's text means is described there) and CoordinateWriter writes them
// moved, with ByteSplicer putting the untouched bytes around them. Once the
// offsets are known, TextBatches hands whole texts to the workers of the
// shared pool and the outputs come back in document order; before that, and
// for a text too long for a batch, the parser's thread reads them itself.
// A counter shares the finding and the reading and only reports where each
// coordinate starts.
//
// Only the parser's byte positions are used, never its decoded text, so line
// breaks, the encoding and every other byte go out as they came in. The
// offsets are those of the line mode, fixed at the first latitude rewritten
// that can fix them.
#pragma once

#include "anylayout/ExpatFeeder.h"
#include "base/ProgressReport.h"
#include "lines/LineList.h"
#include "rules/ShiftCoordinates.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvella {

/// The any-layout correction as a stream: the document is fed in pieces
/// split anywhere, and the corrected document leaves through a sink as soon
/// as it is known. What follows the first coordinate is held back until the
/// offsets are known (a longitude may come before any latitude), and a target
/// is held until its end tag shows whether it may be rewritten.
class AnyLayoutShifter {
public:
    using Sink = std::function<void(std::string_view bytes)>;
    /// Called with the byte position of the longitude text (or the value) of
    /// each coordinate a counter finds it would move.
    using MovedAt = std::function<void(std::uint64_t position)>;

    /// A rewriter whose output goes to `sink`. `documentName` names the
    /// document in the error texts; the XML parser may take `parserMemory`
    /// bytes. With `sharedOffsets`, documents that move together (the entries
    /// of one archive) share one pair of offsets: the rewriter uses those it
    /// holds, or fixes them there when it holds none yet.
    AnyLayoutShifter(std::string documentName, ShiftAmount north, ShiftAmount east, Sink sink,
        std::size_t parserMemory = kParserMemoryBudget, std::optional<ShiftOffsets> *sharedOffsets = nullptr);
    /// A counter: finds what a rewriter would move, writes nothing and
    /// computes no offsets.
    AnyLayoutShifter(std::string documentName, MovedAt movedAt, std::size_t parserMemory = kParserMemoryBudget);
    ~AnyLayoutShifter();
    AnyLayoutShifter(const AnyLayoutShifter &) = delete;
    AnyLayoutShifter &operator=(const AnyLayoutShifter &) = delete;

    /// Takes the next bytes of the document. Throws CommandError with the
    /// NUL text, the not-well-formed text, the parser memory text (a token,
    /// the nesting or the namespaces in force need more than `parserMemory`)
    /// or the arithmetic texts of the line mode; the output already sent is
    /// then no document and must be dropped.
    void Feed(std::string_view bytes);
    /// Ends the document, sends the rest of the output and returns the counts:
    /// tuples and values moved, those found but left as they were, and those
    /// moved that lie outside the degrees a position can have.
    ShiftCounts Finish();
    /// The counts of what was found in the bytes fed so far.
    ShiftCounts Counts() const;
    /// No coordinate found from here on lies before this byte position: the
    /// start of the content of a target still open, or else the end of the
    /// last element read.
    std::uint64_t Settled() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

/// A corrected document in memory that comes uncleared from the system, as
/// the line list's buffers do, instead of being faulted in page by page.
using DocumentBytes = std::vector<char, LargeAllocator<char>>;

/// The whole of `document` through an AnyLayoutShifter into `out` (emptied
/// first), reporting the bytes done. On a CommandError `out` is left empty.
ShiftCounts ShiftAnyLayout(std::string_view document, std::string_view documentName, ShiftAmount north,
    ShiftAmount east, DocumentBytes &out, const Progress &progress = {});

} // namespace orvella
