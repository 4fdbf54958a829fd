/*
 * Builds a KML document from a seed by walking each track randomly from a point near a fixed
 * centre. Positions are kept as scaled integers and turned into decimals digit by digit, so no
 * floating-point rounding enters the text. GenerateKml does all the writing: it gathers text in a
 * block and hands that to the caller's sink about a mebibyte at a time. The in-memory variant and
 * the size estimate both run it with sinks of their own, so they agree with the streamed output.
 */
#include "KmlGenerator.h"

#include <cstdio>
#include <cstring>

namespace orvella::bench {

namespace {

// splitmix64: tiny, fast and the same on every platform, unlike the standard
// library's distributions.
class Random {
public:
    explicit Random(std::uint64_t seed)
        : state_(seed)
    {
    }
    std::uint64_t Next()
    {
        // Unsigned arithmetic wraps by definition, and the odd increment takes the state through
        // all 2^64 values before it repeats.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    /// A whole number in [-range, range].
    std::int64_t Step(std::int64_t range)
    {
        // With a range of 500 the remainder modulo 1001 is 0 to 1000, and subtracting 500 gives
        // -500 to 500. The remainder is taken unsigned, so it can't be negative; the range must
        // not be negative either.
        return static_cast<std::int64_t>(Next() % static_cast<std::uint64_t>(2 * range + 1)) - range;
    }

private:
    std::uint64_t state_;
};

constexpr std::int64_t kTen14 = 100000000000000; // one degree in units of the 14th decimal
constexpr std::int64_t kCentreLon = 1395 * kTen14 / 10;
constexpr std::int64_t kCentreLat = 355 * kTen14 / 10;
constexpr std::int64_t kSpread = kTen14 / 4; // tracks start within a quarter degree
// This is 5 * 10^9 units, or 0.00005 degrees, the largest move per tuple on each axis.
constexpr std::int64_t kStride = kTen14 / 20000; // about 5 m between neighbouring tuples

// Writes units of 10^-places as a fixed-point decimal with exactly `places` decimals.
char *WriteFixed(char *p, std::int64_t units, int places, std::int64_t scale)
{
    // The sign is written separately because the whole part alone can lose it: -500 at scale 1000
    // has a whole part of 0 but must read "-0.500".
    if (units < 0) {
        *p++ = '-';
        units = -units;
    }
    p += std::sprintf(p, "%lld.", static_cast<long long>(units / scale));
    std::int64_t fraction = units % scale;
    // Filling from the right keeps leading zeros: 120005 with 3 places and scale 1000 gives "120."
    // and then "005". The scale must be 10 to the power of places. The first digits overwrite the
    // NUL that sprintf left, so the result is not terminated and callers use the returned end
    // pointer.
    for (int i = places - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    return p + places;
}

// KML orders colour bytes as alpha, blue, green, red, so these are opaque red, green, blue and
// yellow.
constexpr const char *kColours[] = { "ff0000ff", "ff00ff00", "ffff0000", "ff00ffff" };

} // namespace

// Random numbers are drawn in a fixed order, three per track start and three per tuple, and never
// depend on the layout. Changing that order changes the document for every seed.
std::uint64_t GenerateKml(const KmlShape &shape, const std::function<void(std::string_view)> &sink)
{
    Random random(shape.seed);
    std::uint64_t total = 0;
    std::string block;
    constexpr std::size_t kFlushAt = std::size_t { 1 } << 20;
    // The room beyond the flush mark lets the text that crosses it be appended without growing the
    // block.
    block.reserve(kFlushAt + 4096);
    auto emit = [&](std::string_view text) {
        block.append(text);
        if (block.size() >= kFlushAt) {
            // The sink sees a view of the block, which is cleared right afterwards, so it must use
            // or copy the bytes before it returns.
            sink(block);
            total += block.size();
            block.clear();
        }
    };
    // Shared by emitf and the tuple loop; emit copies the text into the block before the buffer is
    // used again.
    char line[256];
    auto emitf = [&](const char *format, auto... args) {
        // The returned length is used as it is, so each formatted piece must stay shorter than the
        // 256-byte buffer.
        int n = std::snprintf(line, sizeof line, format, args...);
        emit(std::string_view(line, static_cast<std::size_t>(n)));
    };

    const bool earth = shape.layout == KmlLayout::GoogleEarth;
    // The frame of each layout; the tuples themselves are the same in both.
    const char *const head = earth ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                     "<kml xmlns=\"http://www.opengis.net/kml/2.2\" "
                                     "xmlns:gx=\"http://www.google.com/kml/ext/2.2\">\n"
                                     "<Document>\n\t<name>Survey tracks</name>\n"
                                   : "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                     "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\r\n"
                                     "<Document>\r\n"
                                     "<name>Survey tracks</name>\r\n";
    // Both variants must take the same arguments in the same order, since one emitf call serves
    // either; the same holds for the placemark opening below.
    const char *const style = earth
        ? "\t<Style id=\"track%zu\">\n\t\t<LineStyle>\n\t\t\t<color>%s</color>\n"
          "\t\t\t<width>2</width>\n\t\t</LineStyle>\n\t</Style>\n"
        : "<Style id=\"track%zu\">\r\n<LineStyle>\r\n<color>%s</color>\r\n<width>2</width>\r\n"
          "</LineStyle>\r\n</Style>\r\n";
    const char *const open = earth
        ? "\t<Placemark>\n\t\t<name>Track %06zu</name>\n\t\t<styleUrl>#track%zu</styleUrl>\n"
          "\t\t<LineString>\n\t\t\t<tessellate>1</tessellate>\n"
          "\t\t\t<altitudeMode>absolute</altitudeMode>\n\t\t\t<coordinates>\n\t\t\t\t"
        : "<Placemark>\r\n<name>Track %06zu</name>\r\n<styleUrl>#track%zu</styleUrl>\r\n"
          "<LineString>\r\n<tessellate>1</tessellate>\r\n<altitudeMode>absolute</altitudeMode>\r\n"
          "<coordinates>\r\n";
    const std::string_view afterTuple = earth ? " " : "\r\n";
    const std::string_view close = earth ? "\n\t\t\t</coordinates>\n\t\t</LineString>\n\t</Placemark>\n"
                                         : "</coordinates>\r\n</LineString>\r\n</Placemark>\r\n";
    const std::string_view tail = earth ? "</Document>\n</kml>\n" : "</Document>\r\n</kml>\r\n";

    emit(head);
    constexpr std::size_t kStyles = sizeof kColours / sizeof kColours[0];
    for (std::size_t s = 0; s < kStyles; ++s)
        emitf(style, s, kColours[s]);

    for (std::size_t pm = 0; pm < shape.placemarks; ++pm) {
        // Names count from 1 and styles from 0, so the fifth placemark is "Track 000005" and uses
        // "#track0" again.
        emitf(open, pm + 1, pm % kStyles);
        std::int64_t lon = kCentreLon + random.Step(kSpread);
        std::int64_t lat = kCentreLat + random.Step(kSpread);
        std::int64_t altitude = 120000 + random.Step(60000); // millimetres
        for (std::size_t t = 0; t < shape.tuplesPerPlacemark; ++t) {
            // The step comes before the write, so the first tuple is already one move away from
            // the starting point.
            lon += random.Step(kStride);
            lat += random.Step(kStride);
            altitude += random.Step(500);
            char *p = line;
            p = WriteFixed(p, lon, 14, kTen14);
            *p++ = ',';
            p = WriteFixed(p, lat, 14, kTen14);
            *p++ = ',';
            p = WriteFixed(p, altitude, 3, 1000);
            std::memcpy(p, afterTuple.data(), afterTuple.size());
            p += afterTuple.size();
            emit(std::string_view(line, static_cast<std::size_t>(p - line)));
        }
        emit(close);
    }
    emit(tail);
    // Hands over what is left since the last flush, which total does not include yet.
    sink(block);
    return total + block.size();
}

std::string GenerateKmlText(const KmlShape &shape)
{
    std::string text;
    GenerateKml(shape, [&text](std::string_view piece) { text.append(piece); });
    return text;
}

std::size_t PlacemarksForSize(std::uint64_t bytes, const KmlShape &shape)
{
    // Measure the frame and a sample of placemarks rather than guess line lengths.
    constexpr std::size_t kSample = 20;
    KmlShape sample = shape;
    auto count = [](const KmlShape &s) { return GenerateKml(s, [](std::string_view) {}); };
    sample.placemarks = 0;
    std::uint64_t frame = count(sample);
    sample.placemarks = kSample;
    std::uint64_t perPlacemark = (count(sample) - frame) / kSample;
    // Besides ensuring at least one placemark, this keeps the unsigned subtraction below from
    // wrapping when the size is smaller than the frame.
    if (bytes <= frame + perPlacemark)
        return 1;
    // Adding half a placemark rounds to the nearest count: with a frame of 800 and 1000 bytes per
    // placemark, 3400 bytes give (2600 + 500) / 1000 = 3. The divisor can't be zero, because a
    // placemark has its markers even without tuples.
    return static_cast<std::size_t>((bytes - frame + perPlacemark / 2) / perPlacemark);
}

} // namespace orvella::bench
