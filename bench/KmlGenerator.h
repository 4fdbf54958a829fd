// A seeded generator of realistic KML documents for the benchmarks: a
// document of placemarks, each a track of coordinate tuples near 139.5 E
// 35.5 N (14 decimals for longitude and latitude, 3 for the altitude). By
// default they are laid out the way survey and drone tools write them, one
// tuple per line between the marker lines, CR LF breaks; in Google Earth's
// layout the same tuples stand all on one line, with indented markers, tabs
// and LF breaks. The same seed always gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace orvella::bench {

enum class KmlLayout {
    TuplePerLine, ///< one tuple a line between "<coordinates>" and "</coordinates>" lines
    GoogleEarth, ///< a track's tuples on one indented line, as Google Earth saves them
};

struct KmlShape {
    std::uint64_t seed = 20240601;
    std::size_t placemarks = 1000;
    std::size_t tuplesPerPlacemark = 1000;
    KmlLayout layout = KmlLayout::TuplePerLine;
};

/// Writes the document of `shape` in pieces to `sink`; returns the bytes written.
std::uint64_t GenerateKml(const KmlShape &shape, const std::function<void(std::string_view)> &sink);

/// The whole document of `shape` in memory.
std::string GenerateKmlText(const KmlShape &shape);

/// The placemark count that brings a document of `shape`'s seed and tracks
/// closest to `bytes` (at least one placemark).
std::size_t PlacemarksForSize(std::uint64_t bytes, const KmlShape &shape);

} // namespace orvella::bench
