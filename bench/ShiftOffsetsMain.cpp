// orvella-bench-offsets: prints the longitude and latitude offsets, in
// degrees, that orvella-shift --line-mode gives a document, so that another
// tool can be asked for the very same move.
//
//   orvella-bench-offsets --north STEPS --east STEPS FILE
//
// Output: "DLON DLAT" on one line. The document goes through the line
// mode's own streamed correction, its output thrown away, so that the
// offsets are those of the first latitude that fixes them by the program's
// rules, the pole's included.
#include "base/CommandError.h"
#include "platform/Files.h"
#include "stream/ShiftStream.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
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

    Descriptor in(OpenForReading(argv[5], false));
    if (!in.Valid()) {
        std::fprintf(stderr, "orvella-bench-offsets: cannot open %s\n", argv[5]);
        return 1;
    }
    std::optional<ShiftOffsets> offsets;
    try {
        LineRuleCoverage coverage;
        ShiftStream({ .fd = in.Get(), .name = argv[5], .start = {}, .spool = -1 }, north, east,
            StreamSink([](std::string_view) {}), false, coverage, &offsets);
    } catch (const CommandError &e) {
        std::fprintf(stderr, "orvella-bench-offsets: %s\n", e.what());
        return 1;
    }
    if (!offsets) {
        std::fprintf(stderr, "orvella-bench-offsets: no tuple line in %s\n", argv[5]);
        return 1;
    }
    std::printf("%.21Lg %.21Lg\n", offsets->longitude, offsets->latitude);
    return 0;
}
