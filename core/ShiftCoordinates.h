// The correction: every coordinate tuple inside a coordinates block of the
// document is moved by a ground distance; every other line is copied as it is.
//
// A block runs from a line that is exactly "<coordinates>" to the next line
// that is exactly "</coordinates>" (or to the end of the document). A tuple
// line is a line of a block with exactly two commas whose first two fields,
// the longitude and the latitude, are numbers; the altitude text after the
// second comma is kept byte for byte. The distances are turned into
// degrees on a sphere of radius EarthRadius, once, at the latitude of the
// document's first tuple line, and the same two offsets go to every tuple.
#pragma once

#include "LineList.h"
#include "Progress.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvella {

/// A shift amount: whole 10-centimetre steps, north or east positive.
using ShiftAmount = std::int16_t;
inline constexpr ShiftAmount kMinShift = -9999;
inline constexpr ShiftAmount kMaxShift = 9999;

/// Radius of the sphere, in metres.
inline constexpr long double EarthRadius = 6367444.5L;

/// The two offsets, in degrees, that every tuple of a document receives.
struct ShiftOffsets {
    long double latitude;
    long double longitude;
};

/// The offsets for a document whose first tuple has latitude `firstLatitude`.
/// Throws CommandError with the division-by-zero text (or, with no east
/// shift, the invalid-operation text) when the latitude is so large that the
/// radius of its parallel counts as zero.
ShiftOffsets ComputeOffsets(long double firstLatitude, ShiftAmount north, ShiftAmount east);

/// What a correction did to a document.
struct ShiftCounts {
    std::size_t moved = 0; ///< coordinates rewritten
    std::size_t unmoved = 0; ///< places that may hold coordinates, left as they were
};

/// The correction rules applied to the lines of one document, in order: the
/// block markers, the tuple test, and the offsets fixed at the first tuple.
/// The line lists of the window and the stream of the command line both go
/// through it. Use it within an ExtendedMode.
class TupleShifter {
public:
    TupleShifter(ShiftAmount north, ShiftAmount east);

    /// Takes the next line of the document: true when it is a tuple line,
    /// whose new text WriteTuple then writes; false when it is copied as it
    /// is. Throws CommandError when the offsets cannot be formed.
    bool Take(std::string_view line);
    /// The most bytes WriteTuple writes for the tuple line last taken.
    std::size_t MaxTupleLength() const;
    /// Writes the rewritten tuple line last taken to `out`; returns its length.
    std::size_t WriteTuple(char *out) const;
    ShiftCounts Counts() const { return counts_; }

    /// Whether the offsets are fixed, which the first tuple line does.
    bool HasOffsets() const { return haveOffsets_; }
    /// Whether the lines taken so far leave the document inside a block.
    bool InBlock() const { return inBlock_; }
    /// Whether the document is inside a block after `line`, for a reader that
    /// only follows the blocks; `inBlock` is the state before the line.
    static bool InBlockAfter(bool inBlock, std::string_view line);
    /// A shifter for a later part of the same document, which starts inside
    /// a block or not: the same offsets, and counts of its own.
    TupleShifter ContinueAt(bool inBlock) const;

private:
    ShiftAmount north_;
    ShiftAmount east_;
    bool inBlock_ = false;
    bool haveOffsets_ = false;
    ShiftOffsets offsets_ {};
    ShiftCounts counts_;
    long double lon_ = 0; // the tuple last taken, shifted
    long double lat_ = 0;
    std::string_view altitude_;
};

/// Fills `dst` (emptied first) with the corrected copy of `src`, one line for
/// each line of `src`. Counts the tuple lines it rewrote as moved and the
/// lines of a block that hold more than blanks and tabs but are no tuple
/// line as unmoved. Lines that are not rewritten share `src`'s bytes. On a
/// CommandError `dst` holds the lines done before the failing one. Reports
/// the lines done of src.Count().
ShiftCounts ShiftCoordinates(
    const LineList &src, ShiftAmount north, ShiftAmount east, LineList &dst, const Progress &progress = {});

/// True when `line`, standing inside a block, is a tuple line; `firstComma`
/// then holds the position of its first comma.
bool IsTupleLine(std::string_view line, std::size_t &firstComma);

} // namespace orvella
