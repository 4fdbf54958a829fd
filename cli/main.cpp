// orvella-shift: the correction of the window, for batch work.
//
//   orvella-shift [--north STEPS] [--east STEPS] [--any-layout] [--quiet] [-o OUTPUT] INPUT
//   orvella-shift --settings FILE [--any-layout] [--quiet] [-o OUTPUT] INPUT
//   orvella-shift --from LAT,LON --to LAT,LON [--any-layout] [--quiet] [-o OUTPUT] INPUT
//   orvella-shift --from LAT,LON --to LAT,LON --print-shift
//
// Reads INPUT ("-" for standard input), shifts the coordinates by the line
// rule or, with --any-layout, wherever the KML holds them, and writes the
// corrected document to OUTPUT, or to standard output. A KMZ (a ZIP archive)
// comes back as a KMZ with each KML entry corrected. Coordinates left
// unmoved are reported on stderr; when none was moved nothing is written and
// the exit status is 3. Failures print the window's error, worded in the
// user's language, on stderr and exit 1; a usage error exits 2. Every line on
// stderr starts with the program's name. --from and --to give the shift as
// the distance from a point of the file to where it belongs.
#include "CommandError.h"
#include "Console.h"
#include "Document.h"
#include "FileNames.h"
#include "KmzArchive.h"
#include "LineList.h"
#include "LineRuleCount.h"
#include "Messages.h"
#include "Progress.h"
#include "SafeSave.h"
#include "ShiftCoordinates.h"
#include "ShiftFromPoints.h"
#include "ShiftSettings.h"
#include "ShiftStream.h"
#include "UnitCmdRsp.h"
#include "platform/Files.h"

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using namespace orvella;
using orvella::cli::Format;
using orvella::cli::Tr;

namespace {

// The descriptors of the standard streams, the same numbers on every system.
constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNothingMoved = 3;

// Text for the user on standard output.
void PrintText(std::string_view text)
{
    cli::WriteText(stdout, text);
}

void PrintHelp()
{
    PrintText(Tr("Usage: orvella-shift [--north STEPS] [--east STEPS] [--any-layout] [--quiet] [-o OUTPUT] INPUT\n"
                 "       orvella-shift --settings FILE [--any-layout] [--quiet] [-o OUTPUT] INPUT\n"));
    PrintText(Tr("       orvella-shift --from LAT,LON --to LAT,LON [--any-layout] [--quiet] [-o OUTPUT] INPUT\n"
                 "       orvella-shift --from LAT,LON --to LAT,LON --print-shift\n"));
    PrintText("\n");
    PrintText(Tr("Moves the coordinates of a KML file by a ground distance and writes the\n"
                 "corrected file. By default (the line mode) only the lines with exactly two\n"
                 "commas whose longitude and latitude are numbers (longitude,latitude,altitude)\n"
                 "between a line \"<coordinates>\" and a line \"</coordinates>\" are rewritten;\n"
                 "every other line is written as it was. With --any-layout the file is read as\n"
                 "XML and every coordinate is moved however it is laid out, with no other byte\n"
                 "changed. A ZIP archive (KMZ) as INPUT has each of its .kml entries corrected\n"
                 "the same way and is written as a KMZ, its other entries as they were.\n"));
    PrintText("\n");
    // One entry per option, so that an option's text is translated on its own.
    PrintText(Tr("  --north STEPS        shift towards north in 10 cm steps (south negative),\n"
                 "                       from -9999 to 9999; default 0\n"));
    PrintText(Tr("  --east STEPS         shift towards east in 10 cm steps (west negative),\n"
                 "                       from -9999 to 9999; default 0\n"));
    PrintText(Tr("  --settings FILE      take both shifts from a settings file (.ini);\n"
                 "                       not together with --north or --east\n"));
    PrintText(Tr("  --from LAT,LON       where a point stands in the file, in decimal degrees\n"
                 "                       (35.6,139.7; south and west negative)\n"));
    PrintText(Tr("  --to LAT,LON         where that point should be: the shift is the distance\n"
                 "                       between the two in 10 cm steps, measured as the\n"
                 "                       correction measures it and rounded to the nearest\n"
                 "                       step; not together with --north, --east or --settings\n"));
    PrintText(Tr("  --print-shift        with --from and --to: only print the shift, as\n"
                 "                       \"--north N --east E\" on standard output, ready for a\n"
                 "                       later command line; reads no INPUT\n"));
    PrintText(Tr("  --any-layout         move every coordinate whatever the layout: coordinates\n"
                 "                       (on the tag line, several or 2-D tuples a line),\n"
                 "                       gx:coord, longitude, latitude, north, south, east and\n"
                 "                       west; a file that is not well-formed XML is an error\n"));
    PrintText(Tr("  -q, --quiet          no warning about coordinates left unmoved, no progress\n"
                 "                       line and no note of the shift --from and --to give\n"));
    PrintText(Tr("  -o, --output OUTPUT  the file to write, under exactly this name; without it,\n"
                 "                       or with -, standard output (on failure an existing\n"
                 "                       file is left as it was)\n"));
    PrintText(Tr("  INPUT                the KML or KMZ file to read; - reads standard input\n"));
    PrintText(Tr("  -h, --help           show this help and exit\n"));
    PrintText(Tr("  -V, --version        show the version and exit\n"));
    PrintText("\n");
    PrintText(Tr("When coordinates were left unmoved, a warning on standard error gives how many\n"
                 "were moved and how many were not.\n"));
    PrintText(Tr("A run longer than half a second shows its progress on standard error when that\n"
                 "is a terminal. A KMZ is never written to a terminal: name the file with -o.\n"));
    PrintText("\n");
    PrintText(Tr("Example: orvella-shift --north 10 --east -10 -o corrected.kml survey.kml\n"
                 "         (1 m north and 1 m west)\n"
                 "         orvella-shift --any-layout --north 10 --east -10 -o corrected.kml export.kml\n"
                 "         (every coordinate of a file Google Earth or another program wrote)\n"));
    PrintText(
        Tr("         orvella-shift --from 35.6,139.7 --to 35.6001,139.7001 -o corrected.kml survey.kml\n"
           "         (the point the file has at 35.6,139.7 moves to 35.6001,139.7001, and every\n"
           "         other coordinate with it)\n"
           "         orvella-shift $(orvella-shift --print-shift --from 35.6,139.7 --to 35.6001,139.7001) ...\n"));
    PrintText("\n");
    PrintText(Tr("Exit status: 0 success, 1 a file or arithmetic error (a file that is not\n"
                 "well-formed XML, or a KMZ bound for a terminal, too), 2 a usage error (points\n"
                 "too far apart for one shift too), 3 no coordinate moved (nothing written)\n"));
}

// Prints the version in the manner of GNU programs: the copyright line of the
// licence file, then the licence and the absence of any warranty.
void PrintVersion()
{
    PrintText(Format("orvella-shift (Orvella) %s\n%s\n", ORVELLA_VERSION, ORVELLA_COPYRIGHT));
    PrintText(Tr("License MIT: <https://opensource.org/licenses/MIT>.\n"
                 "This is free software: you are free to change and redistribute it.\n"
                 "There is NO WARRANTY, to the extent permitted by law.\n"));
}

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A run refused before anything is read or written, for a reason that is
// no misuse of the options (exit 1).
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Point {
    long double latitude = 0;
    long double longitude = 0;
};

struct Options {
    ShiftAmount north = 0;
    ShiftAmount east = 0;
    std::string output = "-";
    std::string input;
    std::optional<std::string> settings;
    std::optional<PointShift> pointShift; ///< the shift --from and --to give
    bool printShift = false;
    bool anyLayout = false;
    bool quiet = false;
};

ShiftAmount ParseSteps(std::string_view option, std::string_view text)
{
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    bool valid = !digits.empty() && digits.size() <= 4;
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            valid = false;
            break;
        }
        value = value * 10 + (c - '0');
    }
    if (!valid)
        throw UsageError(Format(Tr("%s needs a whole number from -9999 to 9999 (10 cm steps): '%s'"),
            std::string(option).c_str(), std::string(text).c_str()));
    return static_cast<ShiftAmount>(negative ? -value : value);
}

// "LAT,LON" in decimal degrees, read by the number rule of the documents.
Point ParsePoint(std::string_view option, std::string_view text)
{
    Point point;
    std::size_t comma = text.find(',');
    if (comma == text.npos || text.find(',', comma + 1) != text.npos
        || !TryReadNumber(text.substr(0, comma), point.latitude)
        || !TryReadNumber(text.substr(comma + 1), point.longitude))
        throw UsageError(Format(Tr("%s needs a position as LATITUDE,LONGITUDE in decimal degrees: '%s'"),
            std::string(option).c_str(), std::string(text).c_str()));
    return point;
}

// The shift from one point to the other; points too far apart for one shift
// are a misuse of the options, like --north 10000.
PointShift ShiftFromOptionPoints(const Point &from, const Point &to)
{
    try {
        return ShiftBetweenPoints(from.latitude, from.longitude, to.latitude, to.longitude);
    } catch (const CommandError &e) {
        throw UsageError(cli::FailureMessage(e.Details()));
    }
}

// Returns nullopt when --help or --version was answered.
std::optional<Options> ParseArguments(const std::vector<std::string> &argv)
{
    const int argc = static_cast<int>(argv.size());
    Options options;
    bool haveInput = false;
    bool haveSteps = false;
    bool haveOutput = false;
    bool onlyOperands = false;
    std::optional<Point> from;
    std::optional<Point> to;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view name = arg;
        std::optional<std::string_view> attached;
        if (!onlyOperands && arg.starts_with("--") && arg.find('=') != arg.npos) {
            name = arg.substr(0, arg.find('='));
            attached = arg.substr(arg.find('=') + 1);
        }
        auto value = [&]() -> std::string_view {
            if (attached)
                return *attached;
            if (i + 1 >= argc)
                throw UsageError(Format(Tr("%s needs a value"), std::string(name).c_str()));
            return argv[++i];
        };
        if (onlyOperands || arg == "-" || !arg.starts_with("-")) {
            if (haveInput)
                throw UsageError(Format(Tr("only one input file may be given: '%s'"), std::string(arg).c_str()));
            options.input = arg;
            haveInput = true;
        } else if (arg == "--") {
            onlyOperands = true;
        } else if (name == "--help" || name == "-h") {
            PrintHelp();
            return std::nullopt;
        } else if (name == "--version" || name == "-V") {
            PrintVersion();
            return std::nullopt;
        } else if (name == "--north") {
            options.north = ParseSteps(name, value());
            haveSteps = true;
        } else if (name == "--east") {
            options.east = ParseSteps(name, value());
            haveSteps = true;
        } else if (name == "--from") {
            from = ParsePoint(name, value());
        } else if (name == "--to") {
            to = ParsePoint(name, value());
        } else if (arg == "--print-shift") {
            options.printShift = true;
        } else if (arg == "--any-layout") {
            options.anyLayout = true;
        } else if (arg == "--quiet" || arg == "-q") {
            options.quiet = true;
        } else if (name == "--settings") {
            options.settings = value();
        } else if (name == "-o" || name == "--output") {
            options.output = value();
            haveOutput = true;
            if (options.output.empty())
                throw UsageError(Format(Tr("%s needs an output file name"), std::string(name).c_str()));
        } else {
            throw UsageError(Format(Tr("unknown option: '%s'"), std::string(arg).c_str()));
        }
    }
    if (from.has_value() != to.has_value())
        throw UsageError(Tr("--from and --to must be given together"));
    if (from && (haveSteps || options.settings))
        throw UsageError(Tr("--from and --to cannot be used together with --north, --east or --settings"));
    if (options.printShift && !from)
        throw UsageError(Tr("--print-shift needs --from and --to"));
    if (options.printShift && (haveInput || haveOutput))
        throw UsageError(Tr("--print-shift reads no input file and writes no output file"));
    if (!haveInput && !options.printShift)
        throw UsageError(Tr("no input file given"));
    if (options.settings && haveSteps)
        throw UsageError(Tr("--settings cannot be used together with --north or --east"));
    if (from) {
        options.pointShift = ShiftFromOptionPoints(*from, *to);
        options.north = options.pointShift->north;
        options.east = options.pointShift->east;
    }
    return options;
}

// The input, open for reading for as long as the run lasts.
class InputFile {
public:
    explicit InputFile(const std::string &name)
        : name_(name)
        , own_(name == "-" ? -1 : OpenFileForReading(name))
        , fd_(own_.Valid() ? own_.Get() : kStandardInput)
        , start_(PositionOf(fd_))
    {
    }

    int Fd() const { return fd_; }
    /// Whether it can be read again from where it started (a file, not a pipe).
    bool CanRewind() const { return start_.has_value(); }
    void Rewind() const
    {
        if (!cli::MovePosition(fd_, *start_))
            RaiseOpenError(name_, LastSystemError());
    }
    /// The bytes from where it started to its end, for a regular file; 0
    /// when that is not known (a pipe, a terminal).
    std::uint64_t Size() const
    {
        std::optional<FileStatus> status = StatusOf(fd_);
        if (!start_ || !status || !status->regular || status->size <= *start_)
            return 0;
        return status->size - *start_;
    }

private:
    std::string name_;
    Descriptor own_; ///< the file opened by name; standard input stays open
    int fd_;
    std::optional<std::uint64_t> start_;
};

// Reads on until `bytes` holds `size` bytes or more, or the input ends.
void ReadAtLeast(int fd, std::string &bytes, std::size_t size, std::string_view name)
{
    while (bytes.size() < size) {
        std::size_t used = bytes.size();
        bytes.resize(size);
        std::size_t read = ReadPiece(fd, bytes.data() + used, size - used, name);
        bytes.resize(used + read);
        if (read == 0)
            return;
    }
}

// The window keeps its previous amounts when a settings file has fewer than
// two lines; here there is nothing to keep, so such a file is an error. A
// NUL byte in the two lines (a UTF-16 file, or a device such as /dev/zero)
// would leave only the text before it; a batch run should not go on with that.
void ApplySettingsFile(Options &options)
{
    std::optional<ShiftSettings> settings
        = LoadShiftSettings(*options.settings, FileKinds::Any, FailureKind::SettingsNulByte);
    if (!settings)
        throw CommandError(FailureKind::ShortSettingsFile, *options.settings);
    options.north = ClampShift(settings->north);
    options.east = ClampShift(settings->east);
}

void WriteOutput(const std::string &output, const std::function<void(int fd)> &write)
{
    if (output == "-")
        write(kStandardOutput);
    else
        SaveFileSafely(output, write);
}

// Help, version and document alike: output that never reached its file is a
// failure, and a full disk or a closed pipe may show only when the buffered
// text is flushed or the descriptor closed.
void CloseStandardOutput()
{
    bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
    int error = flushed ? 0 : LastSystemError(); // the first failure is the one to name
    bool closed = std::fclose(stdout) == 0;
    if (flushed && !closed)
        error = LastSystemError();
    if (!flushed || !closed)
        RaiseWriteError(error);
}

void PrintError(const std::string &message)
{
    cli::WriteText(stderr, "orvella-shift: " + message + "\n");
}

// The shift --from and --to give, with the distances it stands for.
void ReportPointShift(const PointShift &shift, const Options &options)
{
    if (options.quiet)
        return;
    PrintError(Format(Tr("the shift from the two points is --north %d --east %d (north %.3Lf m, east %.3Lf m; "
                         "rounding to 10 cm steps leaves north %.3Lf m, east %.3Lf m)"),
        shift.north, shift.east, shift.northMetres, shift.eastMetres, shift.northLeftMetres, shift.eastLeftMetres));
}

// The progress line goes where a person watches: to a terminal on standard
// error, and not while the document itself goes to the same terminal.
bool ShowsProgress(const Options &options)
{
    return !options.quiet && cli::IsTerminal(STDERR_FILENO)
        && !(options.output == "-" && cli::IsTerminal(kStandardOutput));
}

// Why nothing was written, or which coordinates the run left where they were.
void Report(const ShiftCounts &counts, const Options &options)
{
    unsigned long long moved = counts.moved;
    unsigned long long unmoved = counts.unmoved;
    if (moved == 0) {
        if (options.anyLayout && unmoved > 0)
            PrintError(Format(Tr("no coordinate was moved, so nothing was written (%llu could not be read as "
                                 "coordinates)"),
                unmoved));
        else if (unmoved > 0)
            PrintError(Format(Tr("no coordinate was moved, so nothing was written; --any-layout moves %llu "
                                 "coordinates"),
                unmoved));
        else
            PrintError(Tr("no coordinate was moved, so nothing was written (no coordinates found)"));
        return;
    }
    if (unmoved == 0 || options.quiet)
        return;
    if (options.anyLayout)
        PrintError(Format(Tr("warning: %llu coordinates moved, %llu left unmoved because they could not be read "
                             "as coordinates"),
            moved, unmoved));
    else
        PrintError(Format(Tr("warning: %llu coordinates moved, %llu left unmoved because they are not laid out "
                             "one tuple a line; use --any-layout to move them all"),
            moved, unmoved));
}

// Runs `shift(fd, toStandardOutput)`, a correction that writes as it reads,
// into the output and returns its counts. Standard output cannot take back
// what went out before a failure, so the correction holds everything back
// there until the first coordinate moves; a file target stays as it was when
// nothing moved.
template <typename Shift> ShiftCounts WriteStreamed(const Options &options, Shift shift)
{
    struct NothingMoved { };
    ShiftCounts counts;
    try {
        if (options.output == "-") {
            counts = shift(kStandardOutput, true);
        } else {
            SaveFileSafely(options.output, [&](int fd) {
                counts = shift(fd, false);
                if (counts.moved == 0)
                    throw NothingMoved();
            });
        }
    } catch (const NothingMoved &) {
    }
    return counts;
}

// The line mode: read, corrected and written in pieces, with memory that does
// not grow with the document. Nothing is written when no tuple moved; the
// counts are those the whole document in memory would give.
//
// The count of what only the any-layout rules would move needs a second
// reading whenever the layout does not prove it to be zero, and that is
// known only at the document's end. A file is simply read again from where
// it started. A pipe cannot be, so what is read from it is copied as it goes
// into a temporary file without a name, which the second reading takes
// instead and which disappears with the run whatever happens. This keeps
// memory bounded, and costs the common case (a layout that proves the count)
// one copy into the page cache, where counting in the same pass would parse
// every document as XML on top of the correction.
int StreamLineMode(const Options &options, const InputFile &input, std::string_view start, cli::ProgressLine &progress)
{
    Descriptor spool(input.CanRewind() ? -1 : OpenSpoolFile());
    std::uint64_t read = 0; // what the correction read, which the count reads again
    Progress reading = [&](std::uint64_t done, std::uint64_t total) {
        read = done;
        progress.Show(done, total);
    };
    StreamSource source { input.Fd(), options.input, start, spool.Get(), reading, input.Size() };
    ShiftCounts counts = WriteStreamed(options, [&](int fd, bool toStandardOutput) {
        LineRuleCoverage coverage;
        ShiftCounts lineCounts = ShiftStream(source, options.north, options.east, fd, toStandardOutput, coverage);
        // What the any-layout rules would move beyond the line rule: nothing,
        // when the document's layout proves it; otherwise the document is
        // read again, in pieces, and counted. The count can fail too (out of
        // memory, a read error), so it is made here, inside the save, where
        // a failure still leaves OUTPUT as it was.
        if (lineCounts.unmoved != 0 || !coverage.Covers()) {
            if (!spool.Valid())
                input.Rewind();
            else if (!cli::MovePosition(spool.Get(), 0))
                RaiseWriteError();
            progress.StartCounting();
            lineCounts.unmoved = CountLeftByLineRule(
                spool.Valid() ? spool.Get() : input.Fd(), options.input, progress.Callback(), read);
        }
        return lineCounts;
    });
    progress.Clear();
    Report(counts, options);
    return counts.moved == 0 ? kExitNothingMoved : 0;
}

// The any-layout mode on a document, from a file or a pipe alike: read,
// corrected and written in pieces, so memory does not grow with it. The
// counts come from the one reading; nothing is written when nothing moved.
int StreamAnyLayout(const Options &options, const InputFile &input, std::string_view start, cli::ProgressLine &progress)
{
    StreamSource source { input.Fd(), options.input, start, -1, progress.Callback(), input.Size() };
    ShiftCounts counts = WriteStreamed(options, [&](int fd, bool toStandardOutput) {
        return ShiftAnyLayoutStream(source, options.north, options.east, fd, toStandardOutput);
    });
    progress.Clear();
    Report(counts, options);
    return counts.moved == 0 ? kExitNothingMoved : 0;
}

int Run(Options options)
{
    if (options.pointShift) {
        ReportPointShift(*options.pointShift, options);
        if (options.printShift) {
            PrintText(Format("--north %d --east %d\n", options.north, options.east));
            return 0;
        }
    }
    if (options.settings)
        ApplySettingsFile(options);
    InputFile input(options.input);
    if (options.output == "-" || SavesToStandardOutput(options.output))
        RefuseOutputIntoInput(input.Fd(), kStandardOutput, options.input);
    cli::ProgressLine progress(ShowsProgress(options));
    // The first bytes tell a ZIP archive from a KML document.
    std::string bytes;
    ReadAtLeast(input.Fd(), bytes, 4, options.input);
    if (!IsZipArchive(bytes)) {
        return options.anyLayout ? StreamAnyLayout(options, input, bytes, progress)
                                 : StreamLineMode(options, input, bytes, progress);
    }
    // Binary bytes would garble the terminal and never make a file there.
    if (options.output == "-" && cli::IsTerminal(kStandardOutput))
        throw Refusal(Tr("a KMZ (a ZIP archive) is not written to a terminal; name the output file with -o"));
    // A KMZ is known by its content, not its name: whatever it is called, a
    // ZIP archive has its KML entries corrected, each on its own, as files,
    // and the counts go over the whole archive.
    KmzArchive kmz = KmzArchive::Correct(options.input, input.Fd(), bytes,
        ShiftEachEntry(options.input, options.north, options.east, options.anyLayout), progress.Callback());
    progress.Clear();
    Report(kmz.Counts(), options);
    // A file whose coordinates all stayed where they were is no corrected
    // file: it is not written, so that it is never passed off as one.
    if (kmz.Counts().moved == 0)
        return kExitNothingMoved;
    WriteOutput(options.output, [&](int fd) { kmz.WriteTo(fd); });
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    KeepStandardDescriptorsTaken();
    cli::SetUpStandardStreams();
    cli::InitMessages();
    SetUpProgramSignals();

    try {
        std::optional<Options> options = ParseArguments(cli::ProgramArguments(argc, argv));
        int status = options ? Run(*options) : 0;
        // A run that saved OUTPUT has replaced it by now; standard output,
        // which it did not use, cannot turn that into a failure.
        if (!options || options->output == "-" || SavesToStandardOutput(options->output))
            CloseStandardOutput();
        return status;
    } catch (const UsageError &e) {
        PrintError(e.what());
        PrintError(Tr("Try 'orvella-shift --help' for more information."));
        return kExitUsage;
    } catch (const Refusal &e) {
        PrintError(e.what());
    } catch (...) {
        PrintError(cli::FailureMessage(CaughtFailure()));
    }
    return kExitFailure;
}
