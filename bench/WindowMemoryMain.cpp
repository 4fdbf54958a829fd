// orvella-bench-window: what the window's open and save commands do to a
// document, without the window, so that their peak memory can be measured
// against the file's size (/usr/bin/time -v).
//
//   orvella-bench-window --north STEPS --east STEPS INPUT OUTPUT
//
// The document is read into SrcLines, corrected into DstLines (with the count
// of what the line mode left) and saved, and both lists are kept to the end,
// as the window keeps them between saves.
#include "base/CommandError.h"
#include "Correction.h"
#include "lines/LineList.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace orvella;

int main(int argc, char **argv)
{
    if (argc != 7 || std::string_view(argv[1]) != "--north" || std::string_view(argv[3]) != "--east") {
        std::fprintf(stderr, "usage: orvella-bench-window --north STEPS --east STEPS INPUT OUTPUT\n");
        return 2;
    }
    auto north = static_cast<ShiftAmount>(std::atoi(argv[2]));
    auto east = static_cast<ShiftAmount>(std::atoi(argv[4]));
    try {
        LineList srcLines;
        LineList dstLines;
        srcLines.LoadFromBytes(ReadDocumentFile(argv[5], FileKinds::RegularOnly).bytes);
        // The counts include what the line mode left, which the window's question before a save needs.
        CorrectLines(srcLines, argv[5], CorrectionMode::LineRule, north, east, dstLines).SaveToFile(argv[6]);
    } catch (const CommandError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
