// Reading targets: which elements hold coordinates, and what their text
// means. Targets are the elements coordinates, longitude, latitude, north,
// south, east and west in a KML namespace or in none, and coord in Google's
// extension namespace. In coordinates, tuples are separated by XML whitespace
// (whitespace next to a comma belongs to the tuple); a tuple of two or three
// fields whose first two are numbers is a coordinate. gx:coord holds two or
// three whitespace-separated fields, the others one number. A target holding
// a child element, a CDATA section or a reference, or (other than
// coordinates) a comment, is left whole. DJI's mission elements
// takeOffRefPoint and waypointPoiPoint, in a namespace of DJI's mission
// language (any revision), hold "latitude,longitude,height": the latitude
// comes first there, the height is kept as it is, and an all-zero point
// (DJI's "not used") is no coordinate. The reader follows the parser's
// events, reads each target once its end tag has shown it may be read, and
// reports the coordinates it finds to a sink, which rewrites or counts them.
#pragma once

#include "anylayout/ByteSplicer.h"
#include "files/HeldBytes.h"
#include "rules/KmlTargets.h"
#include "rules/ShiftCoordinates.h"

#include <cstdint>
#include <optional>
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

/// Where the coordinates a TargetReader finds go, in document order.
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

class TargetReader {
public:
    /// Reads the targets' text from `bytes`, which must keep it from the
    /// start of an open target's content on.
    TargetReader(UnwrittenBytes &bytes, CoordinateSink &sink);

    void StartElement(std::string_view name, std::uint64_t end);
    void EndElement(std::uint64_t start, std::uint64_t end);
    /// A comment or processing instruction.
    void Markup(std::uint64_t start, std::uint64_t end);
    void StartCdata();

    /// The coordinates found (moved) and those found but not read as numbers (unmoved).
    ShiftCounts Counts() const { return counts_; }
    /// The start of the content of the target still open, if one is: no
    /// coordinate lies before it that has not been reported.
    std::optional<std::uint64_t> OpenTarget() const;

private:
    struct Span {
        std::uint64_t start;
        std::uint64_t end;
    };

    class LongTuple;

    void TakeText(std::uint64_t end);
    void EndTarget(std::uint64_t contentEnd);
    void ReadCoordinatesInPieces(Span content);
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

    bool inTarget_ = false;
    KmlTarget target_ = KmlTarget::None;
    std::uint64_t contentStart_ = 0;
    unsigned childDepth_ = 0;
    bool tainted_ = false;
    bool reference_ = false; // a reference in the target's text so far
    std::uint64_t textFrom_ = 0; // where the text after the last comment starts
    // The comments and processing instructions in a coordinates target, which
    // may hold millions of them.
    HeldQueue<Span> islands_;
    std::string window_; // the unfinished tuple of a coordinates text read in pieces
};

} // namespace orvella
