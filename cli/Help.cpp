/*
 * Puts the command's help and its version notice on standard output. Both printers hand their
 * pieces to PrintText, which passes them on to the console layer's WriteText, so how text reaches
 * a terminal, a file or a pipe is decided there and not here. The help is a constant table walked
 * from top to bottom, while the version notice is put together at the call. Nothing is kept
 * between calls, but SetUpStandardStreams has to run before the first of them, as it must before
 * anything is written.
 */
#include "Help.h"

#include "Console.h"
#include "Messages.h"

#include <cstdio>

namespace orvella::cli {

// Adds nothing to `text`, no line break either, so callers end their own lines and can build a
// line from several calls. The view carries its length and need not end in a null character. It
// has to stay valid only during the call, which is why a temporary string can be passed.
void PrintText(std::string_view text)
{
    // A Windows console gets each call's text converted to UTF-16 on its own, so a piece must hold
    // whole UTF-8 characters and not end in the middle of one. Elsewhere the bytes go through
    // stdio's buffer and may show up later than something written to standard error in the
    // meantime.
    cli::WriteText(stdout, text);
}

namespace {

// The help, one text per entry (so that an option's text is translated on
// its own), nullptr for a blank line.
constexpr const char *kHelp[] = {
    TrLater("Usage: orvella-shift [--north STEPS] [--east STEPS] [--line-mode] [--quiet] [-o OUTPUT] INPUT\n"
            "       orvella-shift --settings FILE [--line-mode] [--quiet] [-o OUTPUT] INPUT\n"),
    TrLater("       orvella-shift --from LAT,LON --to LAT,LON [--line-mode] [--quiet] [-o OUTPUT] INPUT\n"
            "       orvella-shift --from LAT,LON --to LAT,LON --print-shift\n"),
    TrLater("       orvella-shift [OPTION]... -O DIR INPUT...\n"),
    nullptr,
    TrLater("Moves the coordinates of a KML file by a ground distance and writes the\n"
            "corrected file. By default (the any-layout mode) the file is read as XML and\n"
            "every coordinate is moved however it is laid out, with no other byte changed.\n"
            "With --line-mode (the window's rule) only the lines with exactly two commas\n"
            "whose longitude and latitude are numbers (longitude,latitude,altitude) between\n"
            "a line \"<coordinates>\" and a line \"</coordinates>\" are rewritten; every\n"
            "other line is written as it was. A ZIP archive (KMZ) as INPUT has each of its\n"
            "KML documents (.kml and .wpml entries, and entries whose bytes are KML)\n"
            "corrected the same way, by one pair of offsets, and is written as a KMZ, every\n"
            "other byte as it was.\n"),
    nullptr,
    TrLater("  --north STEPS        shift towards north in 10 cm steps (south negative),\n"
            "                       from -9999 to 9999; default 0\n"),
    TrLater("  --east STEPS         shift towards east in 10 cm steps (west negative),\n"
            "                       from -9999 to 9999; default 0\n"),
    TrLater("  --settings FILE      take both shifts from a settings file (.ini);\n"
            "                       not together with --north or --east\n"),
    TrLater("  --from LAT,LON       where a point stands in the file, in decimal degrees\n"
            "                       (35.6,139.7; south and west negative)\n"),
    TrLater("  --to LAT,LON         where that point should be: the shift is the distance\n"
            "                       between the two in 10 cm steps, measured as the\n"
            "                       correction measures it and rounded to the nearest\n"
            "                       step; not together with --north, --east or --settings\n"),
    TrLater("  --print-shift        with --from and --to: only print the shift, as\n"
            "                       \"--north N --east E\" on standard output, ready for a\n"
            "                       later command line; reads no INPUT\n"),
    TrLater("  --any-layout         the default: move every coordinate whatever the layout:\n"
            "                       coordinates (on the tag line, several or 2-D tuples a\n"
            "                       line), gx:coord, longitude, latitude, north, south,\n"
            "                       east and west; a file that is not well-formed XML is an\n"
            "                       error\n"),
    TrLater("  --line-mode          move only the tuples that stand one a line between a\n"
            "                       line <coordinates> and a line </coordinates>, as the\n"
            "                       window does; the file need not be well-formed XML\n"),
    TrLater("  -q, --quiet          no warnings (coordinates left unmoved, coordinates that\n"
            "                       may not be in degrees), no progress line and no note of\n"
            "                       the shift --from and --to give\n"),
    TrLater("  -o, --output OUTPUT  the file to write, under exactly this name; without it,\n"
            "                       or with -, standard output (on failure an existing\n"
            "                       file is left as it was)\n"),
    TrLater("  -O, --output-dir DIR correct every INPUT into the folder DIR (made when\n"
            "                       missing), each under its own name; several INPUTs and\n"
            "                       folders need it\n"),
    TrLater("  INPUT                the KML or KMZ file to read; - reads standard input\n"),
    TrLater("  INPUT...             with -O: files, and folders that stand for every .kml,\n"
            "                       .kmz and .wpml file beneath them, in name order, each\n"
            "                       written under its name beneath DIR\n"),
    TrLater("  -h, --help           show this help and exit\n"),
    TrLater("  -V, --version        show the version and exit\n"),
    nullptr,
    TrLater("When coordinates were left unmoved, a warning on standard error gives how many\n"
            "were moved and how many were not. A latitude beyond -90 to 90 or a longitude\n"
            "beyond -180 to 180 is moved too, with a warning that the file may not be in\n"
            "degrees.\n"),
    TrLater("A run longer than half a second shows its progress on standard error when that\n"
            "is a terminal. A KMZ is never written to a terminal: name the file with -o.\n"),
    TrLater("With -O each file is its own run, several at once: a file that fails or moves\n"
            "nothing is named on its own line and the others go on, then one line sums up\n"
            "(\"40 files: 38 corrected, 1 nothing moved, 1 failed\"); --quiet keeps only the\n"
            "failures and that line. A file whose output would be one of the inputs is not\n"
            "read; two inputs bound for one output are a usage error.\n"),
    nullptr,
    TrLater("Example: orvella-shift --north 10 --east -10 -o corrected.kml survey.kml\n"
            "         (1 m north and 1 m west, every coordinate)\n"
            "         orvella-shift --line-mode --north 10 --east -10 -o corrected.kml survey.kml\n"
            "         (only the tuples one a line, with the window's line breaks, CR LF)\n"),
    TrLater("         orvella-shift --from 35.6,139.7 --to 35.6001,139.7001 -o corrected.kml survey.kml\n"
            "         (the point the file has at 35.6,139.7 moves to 35.6001,139.7001, and every\n"
            "         other coordinate with it)\n"
            "         orvella-shift $(orvella-shift --print-shift --from 35.6,139.7 --to 35.6001,139.7001) ...\n"),
    TrLater("         orvella-shift --north 10 --east -10 -O corrected survey/ extra.kmz\n"
            "         (every KML and KMZ file of survey/ into corrected/, and extra.kmz too)\n"),
    nullptr,
    TrLater("Exit status: 0 success, 1 a file or arithmetic error (a file that is not\n"
            "well-formed XML or not KML, or a KMZ bound for a terminal, too), 2 a usage\n"
            "error (points too far apart for one shift too), 3 no coordinate moved\n"
            "(nothing written)\n"),
    TrLater("With -O: 0 every file corrected, 1 a file failed, 2 a usage error, 3 none\n"
            "failed and a file moved nothing (or no file was found)\n"),
};

} // namespace

// The table restates rules that other code carries out, and nothing here ties the two together, so
// a change there needs one in the texts as well. For example, RunBatch builds the summary line and
// picks the exit status that the -O entries describe: with 38 files corrected, 1 that moved
// nothing and 1 failed, it tests the failures first and returns 1, not 3. Likewise the shift
// limits are in 10 cm steps, so 9999 stands for 999.9 m.
void PrintHelp()
{
    // Translation happens here, entry by entry, because the table is a compile-time constant and
    // holds the untranslated texts; the language must therefore be settled before this loop runs.
    // The null test comes first so that a blank-line marker never reaches Tr. Since an entry ends
    // with its own line break, the single "\n" printed for a marker gives exactly one empty line:
    // the third usage entry closes its line, the marker adds the empty one, and the description
    // follows.
    for (const char *entry : kHelp)
        PrintText(entry ? Tr(entry) : "\n");
}

// Prints the version in the manner of GNU programs: the copyright line of the
// licence file, then the licence and the absence of any warranty.
void PrintVersion()
{
    PrintText(Format("orvella-shift (Orvella) %s\n%s\n", ORVELLA_VERSION, ORVELLA_COPYRIGHT));
    // The adjacent literals join into one string before Tr sees it, so the three lines are
    // translated as a single text, unlike the help with its separate entries. The result goes
    // straight to PrintText without Format, so it is not read as a format string.
    PrintText(Tr("License MIT: <https://opensource.org/licenses/MIT>.\n"
                 "This is free software: you are free to change and redistribute it.\n"
                 "There is NO WARRANTY, to the extent permitted by law.\n"));
}

} // namespace orvella::cli
