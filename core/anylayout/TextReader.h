// Reading a target's text: what the text of each kind of target means, once
// TargetReader has found a target that may be read. In coordinates, tuples are
// separated by XML whitespace (whitespace next to a comma belongs to the
// tuple); a tuple of two or three fields whose first two are numbers is a
// coordinate, and the comments and processing instructions inside the text
// are read around. gx:coord holds two or three whitespace-separated fields,
// longitude and the others one number, and DJI's mission points
// "latitude,longitude,height", where an all-zero point (DJI's "not used") is
// no coordinate. The reader knows nothing of the parser: it reads the bytes a
// target spans and reports the coordinates it finds to a sink, so that the
// same reading serves the parser's own thread and the workers that read
// whole texts on other threads.
#pragma once

#include "anylayout/ByteSplicer.h"
#include "rules/KmlTargets.h"
#include "rules/ShiftCoordinates.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace orvella {

/// A number in the document: its text from `start` to `end` (without
/// whitespace) and its value.
struct CoordinateField {
    std::uint64_t start;
    std::uint64_t end;
    long double value;
};

/// Where the coordinates a TextReader finds go, in document order.
class CoordinateSink {
public:
    /// A tuple, a gx:coord or a mission point whose longitude and latitude
    /// are numbers; in a mission point the latitude comes first in the document.
    virtual void Pair(const CoordinateField &longitude, const CoordinateField &latitude) = 0;
    /// A longitude, latitude, north, south, east or west holding a number.
    virtual void Value(const CoordinateField &field, bool latitude) = 0;

protected:
    ~CoordinateSink() = default;
};

/// Bytes of the document from `start` to `end`.
struct TextSpan {
    std::uint64_t start;
    std::uint64_t end;
};

class TextReader {
public:
    /// Gives the next comment or processing instruction inside a coordinates
    /// text, in document order; false when there is none.
    using NextIsland = std::function<bool(TextSpan &island)>;

    /// Reads texts from `bytes`, which must hold each text being read.
    TextReader(UnwrittenBytes &bytes, CoordinateSink &sink);

    /// Reads the text of a target of kind `target` whose content is
    /// `content`, around the islands `next` gives (coordinates only). Needs an
    /// ExtendedMode.
    void Read(KmlTarget target, TextSpan content, const NextIsland &next);

    /// The coordinates found (moved) and those found but not read as numbers (unmoved).
    ShiftCounts Counts() const { return counts_; }

private:
    class LongTuple;
    class CoordinatesText;

    void ReadCoordinatesInPieces(TextSpan content, const NextIsland &next);
    void EndLongTuple(const LongTuple &tuple);
    std::size_t ReadInHand(std::string_view text, std::uint64_t at, bool final);
    std::size_t ReadCoordinates(std::string_view text, std::uint64_t at, bool final);
    void ReadCoord(std::string_view text, std::uint64_t at);
    void ReadValue(std::string_view text, std::uint64_t at, bool latitude);
    void ReadLatitudeFirst(std::string_view text, std::uint64_t at);
    void ReadPair(std::string_view lonField, std::uint64_t lonAt, std::string_view latField, std::uint64_t latAt);
    void ReadNumbers(std::string_view lonText, std::uint64_t lonStart, std::uint64_t lonEnd, std::string_view latText,
        std::uint64_t latStart, std::uint64_t latEnd);

    UnwrittenBytes &bytes_;
    CoordinateSink &sink_;
    ShiftCounts counts_;
    std::string window_; // the unfinished tuple of a coordinates text read in pieces
};

} // namespace orvella
