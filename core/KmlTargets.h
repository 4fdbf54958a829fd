// The elements whose text the any-layout rules move, known by their local
// name, and the whitespace of XML: shared by the rewriter and by the cheap
// scan that proves the line rule moved everything a document holds.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvella {

/// What an element's text holds for the any-layout rules.
enum class KmlTarget : std::uint8_t { None, Coordinates, Coord, Longitude, Latitude };

inline KmlTarget KmlTargetOfLocalName(std::string_view local)
{
    if (local == "coordinates")
        return KmlTarget::Coordinates;
    if (local == "longitude" || local == "east" || local == "west")
        return KmlTarget::Longitude;
    if (local == "latitude" || local == "north" || local == "south")
        return KmlTarget::Latitude;
    if (local == "coord")
        return KmlTarget::Coord;
    return KmlTarget::None;
}

/// The four whitespace bytes of XML.
inline bool IsXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace orvella
