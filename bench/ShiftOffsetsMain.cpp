// orvella-bench-offsets: prints the longitude and latitude offsets, in
// degrees, that orvella-shift gives a document, so that another tool can be
// asked for the very same move.
//
//   orvella-bench-offsets --north STEPS --east STEPS FILE
//
// Output: "DLON DLAT" on one line. Only the start of the file is read: the
// offsets depend on the first tuple line alone.
#include "lines/LineList.h"
#include "rules/ShiftCoordinates.h"
#include "numbers/UnitCmdRsp.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

using namespace orvella;

int main(int argc, char **argv)
{
    if (argc != 6 || std::string_view(argv[1]) != "--north" || std::string_view(argv[3]) != "--east") {
        std::fprintf(stderr, "usage: orvella-bench-offsets --north STEPS --east STEPS FILE\n");
        return 2;
    }
    auto north = static_cast<ShiftAmount>(std::atoi(argv[2]));
    auto east = static_cast<ShiftAmount>(std::atoi(argv[4]));

    constexpr std::size_t kPrefix = std::size_t { 1 } << 20;
    std::ifstream in(argv[5], std::ios::binary);
    std::string prefix(kPrefix, '\0');
    in.read(prefix.data(), static_cast<std::streamsize>(prefix.size()));
    prefix.resize(static_cast<std::size_t>(in.gcount()));
    LineList lines;
    lines.LoadFromBytes(std::move(prefix));

    // The same first-tuple rule as the correction: inside a block, a line
    // with exactly two commas whose first two fields are numbers.
    bool inBlock = false;
    for (std::size_t i = 0; i < lines.Count(); ++i) {
        std::string_view line = lines.Line(i);
        if (!inBlock) {
            inBlock = line == "<coordinates>";
            continue;
        }
        if (line == "</coordinates>") {
            inBlock = false;
            continue;
        }
        std::size_t comma1 = line.find(',');
        std::size_t comma2 = comma1 == line.npos ? line.npos : line.find(',', comma1 + 1);
        if (comma2 == line.npos || line.find(',', comma2 + 1) != line.npos)
            continue;
        long double longitude;
        long double latitude;
        if (!TryReadNumber(line.substr(0, comma1), longitude)
            || !TryReadNumber(line.substr(comma1 + 1, comma2 - comma1 - 1), latitude))
            continue;
        ShiftOffsets offsets = ComputeOffsets(latitude, north, east);
        std::printf("%.21Lg %.21Lg\n", offsets.longitude, offsets.latitude);
        return 0;
    }
    std::fprintf(stderr, "orvella-bench-offsets: no tuple line in the first MiB of %s\n", argv[5]);
    return 1;
}
