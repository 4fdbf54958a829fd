// orvella-kmlgen: writes the benchmark document.
//
//   orvella-kmlgen [--seed N] [--placemarks N] [--tuples N] [--size BYTES[K|M|G]]
//                  [--layout lines|google-earth] [-o FILE]
//
// --size picks the placemark count that comes closest to the given size;
// --layout google-earth writes each track's tuples on one indented line
// instead of one tuple a line; without -o the document goes to standard output.
#include "KmlGenerator.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

using namespace orvella::bench;

namespace {

// Bad command lines end with status 2, while failures to open or write the output return 1 from
// main. Since this never returns, callers such as ParseCount need no path after it.
[[noreturn]] void Usage(const char *problem)
{
    std::fprintf(stderr,
        "orvella-kmlgen: %s\n"
        "usage: orvella-kmlgen [--seed N] [--placemarks N] [--tuples N] [--size BYTES[K|M|G]]\n"
        "                      [--layout lines|google-earth] [-o FILE]\n",
        problem);
    std::exit(2);
}

// Shared by every numeric option, so "--tuples 4K" means 4096 tuples just as "--size 4K" means
// 4096 bytes. For "3M" the suffix sets the multiplier to 1048576, the remaining "3" is parsed, and
// the result is 3145728.
std::uint64_t ParseCount(std::string_view text)
{
    std::uint64_t multiplier = 1;
    if (!text.empty()) {
        switch (text.back()) {
        case 'K':
        case 'k':
            multiplier = std::uint64_t { 1 } << 10;
            break;
        case 'M':
        case 'm':
            multiplier = std::uint64_t { 1 } << 20;
            break;
        case 'G':
        case 'g':
            multiplier = std::uint64_t { 1 } << 30;
            break;
        default:
            break;
        }
        // Only a recognised suffix is cut off; another letter stays in the text and fails the
        // digit check below.
        if (multiplier != 1)
            text.remove_suffix(1);
    }
    // A bare "K" is empty by now and is refused here. The digit check also keeps out signs and
    // leading blanks, which strtoull would accept.
    if (text.empty() || text.find_first_not_of("0123456789") != text.npos)
        Usage("expected a whole number");
    return std::strtoull(std::string(text).c_str(), nullptr, 10) * multiplier;
}

} // namespace

int main(int argc, char **argv)
{
    KmlShape shape;
    std::uint64_t size = 0;
    const char *output = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Options come strictly in pairs, so a last option without a partner is refused before
        // argv is advanced past it.
        if (i + 1 >= argc)
            Usage("every option needs a value");
        std::string_view value = argv[++i];
        if (arg == "--seed")
            shape.seed = ParseCount(value);
        else if (arg == "--placemarks")
            shape.placemarks = ParseCount(value);
        else if (arg == "--tuples")
            shape.tuplesPerPlacemark = ParseCount(value);
        else if (arg == "--size")
            size = ParseCount(value);
        else if (arg == "--layout" && (value == "lines" || value == "google-earth"))
            shape.layout = value == "lines" ? KmlLayout::TuplePerLine : KmlLayout::GoogleEarth;
        else if (arg == "-o")
            output = argv[i];
        else
            Usage("unknown option");
    }
    // This waits until all options are read, because the size of a placemark depends on the seed,
    // tuple count and layout, whichever order they came in. A nonzero --size overrides
    // --placemarks.
    if (size > 0)
        shape.placemarks = PlacemarksForSize(size, shape);

    // Binary mode keeps the line breaks of the chosen layout from being translated in a named
    // file.
    FILE *out = output ? std::fopen(output, "wb") : stdout;
    if (!out) {
        std::fprintf(stderr, "orvella-kmlgen: %s: %s\n", output, std::strerror(errno));
        return 1;
    }
    // GenerateKml gives its sink no way to stop it, so the first short write is remembered and the
    // remaining pieces are dropped.
    bool failed = false;
    GenerateKml(shape, [&](std::string_view piece) {
        if (!failed && std::fwrite(piece.data(), 1, piece.size(), out) != piece.size())
            failed = true;
    });
    // The close comes first in the condition so that it runs even after a failed write; it also
    // flushes buffered bytes, whose errors may show up only here.
    if (std::fclose(out) != 0 || failed) {
        std::fprintf(stderr, "orvella-kmlgen: writing failed: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
