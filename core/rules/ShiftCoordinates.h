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
// A latitude at a pole fixes nothing (a step east there is millions of
// degrees): the first latitude that can, does, and the lines before it wait.
#pragma once

#include "lines/LineList.h"
#include "base/ProgressReport.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvella {

/// A shift amount: whole 10-centimetre steps, north or east positive.
using ShiftAmount = std::int16_t;
inline constexpr ShiftAmount kMinShift = -9999;
inline constexpr ShiftAmount kMaxShift = 9999;

/// The length of one step, in metres: the extended value nearest to 0.1.
inline constexpr long double kMetresPerStep = 0.1L;

/// The lines that open and close a block, exactly.
inline constexpr std::string_view kOpenMarker = "<coordinates>";
inline constexpr std::string_view kCloseMarker = "</coordinates>";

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

/// The offsets for the whole document at `latitude`, the next of the
/// document in order while none has fixed them: those of ComputeOffsets when
/// the longitude offset is at most 180 degrees in size, nothing when the
/// latitude lies so near a pole that it is larger (the latitude is then
/// passed over). A document none of whose latitudes fixes the offsets takes
/// those of latitude 0. Throws as ComputeOffsets does.
std::optional<ShiftOffsets> DocumentOffsetsAt(long double latitude, ShiftAmount north, ShiftAmount east);

/// What a correction did to a document.
struct ShiftCounts {
    std::size_t moved = 0; ///< coordinates rewritten
    std::size_t unmoved = 0; ///< places that may hold coordinates, left as they were
    /// Of those moved, the coordinates whose latitude lies beyond ±90 or whose
    /// longitude lies beyond ±180 as read: a file in other units than degrees.
    std::size_t outOfRange = 0;
};

/// Whether a coordinate read from a document lies outside the degrees a
/// latitude or a longitude can have.
inline bool IsOutOfDegrees(long double value, bool latitude)
{
    // One comparison of the magnitude, on every tuple; a NaN compares false:
    // it is no sign of other units.
    return std::fabs(value) > (latitude ? 90.0L : 180.0L);
}

/// What becomes of a line taken by a TupleShifter.
enum class LineFate {
    Copied, ///< written as it is
    Rewritten, ///< a tuple line, whose new text WriteTuple writes
    Waiting, ///< a tuple line whose latitude fixes no offsets: it waits for a later one
};

/// The correction rules applied to the lines of one document, in order: the
/// block markers, the tuple test, and the offsets fixed at the first tuple
/// whose latitude can fix them. The line lists of the window and the stream
/// of the command line both go through it. Use it within an ExtendedMode.
class TupleShifter {
public:
    TupleShifter(ShiftAmount north, ShiftAmount east);

    /// Takes the next line of the document. A Waiting line changes nothing:
    /// a copy of the shifter (the scout) takes the lines after it until one
    /// is Rewritten or the document ends, TakeOffsetsFrom(scout) fixes the
    /// offsets, and the waiting line is taken again. Throws CommandError when
    /// the offsets cannot be formed.
    LineFate Take(std::string_view line);
    /// Fixes the offsets that `scout` found, or those of latitude 0 when it
    /// found none by the document's end.
    void TakeOffsetsFrom(const TupleShifter &scout);
    /// The most bytes WriteTuple writes for the tuple line last taken.
    std::size_t MaxTupleLength() const;
    /// Writes the rewritten tuple line last taken to `out`; returns its length.
    std::size_t WriteTuple(char *out) const;
    ShiftCounts Counts() const { return counts_; }

    /// Whether the offsets are fixed, which the first tuple line that can fix them does.
    bool HasOffsets() const { return haveOffsets_; }
    /// The offsets, once fixed.
    ShiftOffsets Offsets() const { return offsets_; }
    /// Fixes the offsets before any line is taken: those another document
    /// that moves with this one has fixed.
    void UseOffsets(const ShiftOffsets &offsets)
    {
        offsets_ = offsets;
        haveOffsets_ = true;
    }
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
/// CommandError `dst` holds the lines done before the failing one, or before
/// the first of the tuple lines that waited for it. Reports the lines done
/// of src.Count().
ShiftCounts ShiftCoordinates(
    const LineList &src, ShiftAmount north, ShiftAmount east, LineList &dst, const Progress &progress = {});

/// True when `line`, standing inside a block, is a tuple line; `firstComma`
/// then holds the position of its first comma.
bool IsTupleLine(std::string_view line, std::size_t &firstComma);

} // namespace orvella
