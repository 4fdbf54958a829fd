// The elements whose text the any-layout rules move, known by their local
// name, and the whitespace of XML: shared by the rewriter and by the cheap
// scan that proves the line rule moved everything a document holds. Besides
// KML's own, DJI's waypoint missions (WPML) hold a take-off point and points
// of interest as "latitude,longitude,height" in their own elements.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvella {

/// The namespaces of KML: the standard's and Google's earlier ones.
inline constexpr std::string_view kKmlNamespaces[] = {
    "http://www.opengis.net/kml/2.2",
    "http://earth.google.com/kml/2.0",
    "http://earth.google.com/kml/2.1",
    "http://earth.google.com/kml/2.2",
};

inline bool IsKmlNamespace(std::string_view space)
{
    for (std::string_view kml : kKmlNamespaces) {
        if (space == kml)
            return true;
    }
    return false;
}

/// What an element's text holds for the any-layout rules.
enum class KmlTarget : std::uint8_t { None, Coordinates, Coord, Longitude, Latitude, LatitudeFirst };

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
    if (local == "takeOffRefPoint" || local == "waypointPoiPoint")
        return KmlTarget::LatitudeFirst;
    return KmlTarget::None;
}

/// The four whitespace bytes of XML.
inline bool IsXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace orvella
