// orvella-shift: the correction of the window, for batch work.
//
//   orvella-shift [--north STEPS] [--east STEPS] [--line-mode] [--quiet] [-o OUTPUT] INPUT
//   orvella-shift --settings FILE [--line-mode] [--quiet] [-o OUTPUT] INPUT
//   orvella-shift --from LAT,LON --to LAT,LON [--line-mode] [--quiet] [-o OUTPUT] INPUT
//   orvella-shift --from LAT,LON --to LAT,LON --print-shift
//
// Reads INPUT ("-" for standard input), shifts the coordinates wherever the
// KML holds them (the any-layout mode, which batches of real exports need)
// or, with --line-mode, by the window's line rule, and writes the
// corrected document to OUTPUT, or to standard output. A KMZ (a ZIP archive)
// comes back as a KMZ with each KML entry corrected. Coordinates left
// unmoved, and coordinates that lie outside the degrees a position can have,
// are reported on stderr; when none was moved nothing is written and the
// exit status is 3. Failures print the window's error, worded in the
// user's language, on stderr and exit 1; a usage error exits 2. Every line on
// stderr starts with the program's name. --from and --to give the shift as
// the distance from a point of the file to where it belongs.
#include "Correction.h"
#include "base/CommandError.h"
#include "Console.h"
#include "lines/Document.h"
#include "files/FileNames.h"
#include "anylayout/KmlRoot.h"
#include "kmz/KmzArchive.h"
#include "lines/LineList.h"
#include "stream/LineRuleCount.h"
#include "Messages.h"
#include "Progress.h"
#include "files/SafeSave.h"
#include "rules/ShiftCoordinates.h"
#include "rules/ShiftFromPoints.h"
#include "rules/ShiftSettings.h"
#include "stream/ShiftStream.h"
#include "numbers/UnitCmdRsp.h"
#include "files/HeldBytes.h"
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
    PrintText(Tr("Usage: orvella-shift [--north STEPS] [--east STEPS] [--line-mode] [--quiet] [-o OUTPUT] INPUT\n"
                 "       orvella-shift --settings FILE [--line-mode] [--quiet] [-o OUTPUT] INPUT\n"));
    PrintText(Tr("       orvella-shift --from LAT,LON --to LAT,LON [--line-mode] [--quiet] [-o OUTPUT] INPUT\n"
                 "       orvella-shift --from LAT,LON --to LAT,LON --print-shift\n"));
    PrintText("\n");
    PrintText(Tr("Moves the coordinates of a KML file by a ground distance and writes the\n"
                 "corrected file. By default (the any-layout mode) the file is read as XML and\n"
                 "every coordinate is moved however it is laid out, with no other byte changed.\n"
                 "With --line-mode (the window's rule) only the lines with exactly two commas\n"
                 "whose longitude and latitude are numbers (longitude,latitude,altitude) between\n"
                 "a line \"<coordinates>\" and a line \"</coordinates>\" are rewritten; every\n"
                 "other line is written as it was. A ZIP archive (KMZ) as INPUT has each of its\n"
                 "KML documents (.kml and .wpml entries, and entries whose bytes are KML)\n"
                 "corrected the same way, by one pair of offsets, and is written as a KMZ, every\n"
                 "other byte as it was.\n"));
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
    PrintText(Tr("  --any-layout         the default: move every coordinate whatever the layout:\n"
                 "                       coordinates (on the tag line, several or 2-D tuples a\n"
                 "                       line), gx:coord, longitude, latitude, north, south,\n"
                 "                       east and west; a file that is not well-formed XML is an\n"
                 "                       error\n"));
    PrintText(Tr("  --line-mode          move only the tuples that stand one a line between a\n"
                 "                       line <coordinates> and a line </coordinates>, as the\n"
                 "                       window does; the file need not be well-formed XML\n"));
    PrintText(Tr("  -q, --quiet          no warnings (coordinates left unmoved, coordinates that\n"
                 "                       may not be in degrees), no progress line and no note of\n"
                 "                       the shift --from and --to give\n"));
    PrintText(Tr("  -o, --output OUTPUT  the file to write, under exactly this name; without it,\n"
                 "                       or with -, standard output (on failure an existing\n"
                 "                       file is left as it was)\n"));
    PrintText(Tr("  INPUT                the KML or KMZ file to read; - reads standard input\n"));
    PrintText(Tr("  -h, --help           show this help and exit\n"));
    PrintText(Tr("  -V, --version        show the version and exit\n"));
    PrintText("\n");
    PrintText(Tr("When coordinates were left unmoved, a warning on standard error gives how many\n"
                 "were moved and how many were not. A latitude beyond -90 to 90 or a longitude\n"
                 "beyond -180 to 180 is moved too, with a warning that the file may not be in\n"
                 "degrees.\n"));
    PrintText(Tr("A run longer than half a second shows its progress on standard error when that\n"
                 "is a terminal. A KMZ is never written to a terminal: name the file with -o.\n"));
    PrintText("\n");
    PrintText(Tr("Example: orvella-shift --north 10 --east -10 -o corrected.kml survey.kml\n"
                 "         (1 m north and 1 m west, every coordinate)\n"
                 "         orvella-shift --line-mode --north 10 --east -10 -o corrected.kml survey.kml\n"
                 "         (only the tuples one a line, with the window's line breaks, CR LF)\n"));
    PrintText(
        Tr("         orvella-shift --from 35.6,139.7 --to 35.6001,139.7001 -o corrected.kml survey.kml\n"
           "         (the point the file has at 35.6,139.7 moves to 35.6001,139.7001, and every\n"
           "         other coordinate with it)\n"
           "         orvella-shift $(orvella-shift --print-shift --from 35.6,139.7 --to 35.6001,139.7001) ...\n"));
    PrintText("\n");
    PrintText(Tr("Exit status: 0 success, 1 a file or arithmetic error (a file that is not\n"
                 "well-formed XML or not KML, or a KMZ bound for a terminal, too), 2 a usage\n"
                 "error (points too far apart for one shift too), 3 no coordinate moved\n"
                 "(nothing written)\n"));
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
    bool anyLayout = true; ///< false with --line-mode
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
    bool haveAnyLayout = false;
    bool haveLineMode = false;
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
            haveAnyLayout = true;
        } else if (arg == "--line-mode") {
            haveLineMode = true;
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
    if (haveAnyLayout && haveLineMode)
        throw UsageError(Tr("--line-mode and --any-layout cannot be used together"));
    options.anyLayout = !haveLineMode;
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
    if (options.quiet)
        return;
    if (unmoved > 0 && options.anyLayout)
        PrintError(Format(Tr("warning: %llu coordinates moved, %llu left unmoved because they could not be read "
                             "as coordinates"),
            moved, unmoved));
    else if (unmoved > 0)
        PrintError(Format(Tr("warning: %llu coordinates moved, %llu left unmoved because they are not laid out "
                             "one tuple a line; use --any-layout to move them all"),
            moved, unmoved));
    // Projected metres or a picture's pixels read as degrees: moving them by
    // degrees is no correction, and the user is the one to know.
    if (counts.outOfRange > 0)
        PrintError(Format(Tr("warning: %llu coordinates lie outside latitudes -90 to 90 or longitudes -180 to 180, "
                             "so the file may not be in degrees; they were moved all the same"),
            static_cast<unsigned long long>(counts.outOfRange)));
}

// Reads on from the input's first bytes until the document's root element
// is known, keeping what it read in `bytes` for the correction.
std::optional<std::string> ReadRootElement(const InputFile &input, std::string &bytes, const std::string &name)
{
    constexpr std::size_t kPiece = 16 << 10;
    RootElementFinder finder;
    std::size_t fed = 0;
    while (!finder.Feed(std::string_view(bytes).substr(fed))) {
        fed = bytes.size();
        bytes.resize(fed + kPiece);
        bytes.resize(fed + ReadPiece(input.Fd(), bytes.data() + fed, kPiece, name));
        if (bytes.size() == fed) {
            finder.Finish();
            break;
        }
    }
    return finder.Root();
}

// What a correction found: its counts, and for a document its root element.
struct Corrected {
    ShiftCounts counts;
    std::optional<std::string> root;
};

// The input corrected and written to `fd`, standard output when
// `toStandardOutput` (which cannot take back what went out before a failure,
// so the correction holds everything back there until the first coordinate
// moves). A KML document, from a file or a pipe alike, is read, corrected and
// written in pieces, so memory does not grow with it. A KMZ is known by its
// content, not its name: whatever it is called, a ZIP archive has its KML
// entries corrected, each on its own, as files, and it is written only when
// a coordinate moved. The counts go over the whole document or archive.
void CorrectInto(const Options &options, const InputFile &input, cli::ProgressLine &progress, int fd,
    bool toStandardOutput, Corrected &corrected)
{
    std::string bytes;
    ReadAtLeast(input.Fd(), bytes, 4, options.input);
    if (KindOfFile(bytes) == FileKind::KmlText)
        corrected.root = ReadRootElement(input, bytes, options.input);
    else if (toStandardOutput && cli::IsTerminal(kStandardOutput)) // binary bytes would garble the terminal
        throw Refusal(Tr("a KMZ (a ZIP archive) is not written to a terminal; name the output file with -o"));
    StreamedFile file { .fd = input.Fd(),
        .name = options.input,
        .start = bytes,
        .size = input.Size(),
        .rewind = input.CanRewind() ? std::function<void()>([&] { input.Rewind(); }) : nullptr,
        .progress = progress.Callback(),
        .startCounting = [&] { progress.StartCounting(); } };
    corrected.counts = CorrectFile(file, options.anyLayout ? CorrectionMode::AnyLayout : CorrectionMode::LineRule,
        options.north, options.east, fd, toStandardOutput);
}

// Whether OUTPUT is the input file itself, under the same name or another
// (a hard or symbolic link to it).
bool OutputIsTheInput(const Options &options)
{
    if (options.input == "-")
        return false;
    std::optional<FileStatus> input = StatusOfPath(options.input);
    std::optional<FileStatus> output = StatusOfPath(options.output);
    return input && output && input->regular && SameFile(*input, *output);
}

// The input corrected into the file OUTPUT, saved safely; a target stays as
// it was when nothing moved. A run that corrects a file into itself opens it
// only once the save holds the file's lock, and by its name: runs of that
// kind started at once then follow each other, each reading what the one
// before saved, so that every correction is kept.
void SaveCorrected(const Options &options, cli::ProgressLine &progress, Corrected &corrected)
{
    struct NothingMoved { };
    auto correct = [&](const InputFile &input, int fd) {
        CorrectInto(options, input, progress, fd, false, corrected);
        if (corrected.counts.moved == 0)
            throw NothingMoved();
    };
    try {
        const bool toStandardOutput = SavesToStandardOutput(options.output);
        if (!toStandardOutput && OutputIsTheInput(options)) {
            SaveFileSafely(options.output, [&](int fd) { correct(InputFile(options.input), fd); });
        } else {
            InputFile input(options.input);
            if (toStandardOutput)
                RefuseOutputIntoInput(input.Fd(), kStandardOutput, options.input);
            SaveFileSafely(options.output, [&](int fd) { correct(input, fd); });
        }
    } catch (const NothingMoved &) {
    }
}

// The any-layout mode's refusal of a document that is not well-formed XML:
// what its root element makes it, when that is no KML (a web page, most
// often), and the way the line mode, which reads no XML, offers.
[[noreturn]] void RefuseNotWellFormed(
    const Options &options, const CommandError &failure, const std::optional<std::string> &root)
{
    std::string message = root && !IsKmlRoot(*root)
        ? cli::FailureMessage(Failure { .kind = FailureKind::NotKml, .path = options.input, .element = *root })
        : cli::FailureMessage(failure.Details());
    throw Refusal(
        Format(Tr("%s; --line-mode moves the coordinates that stand one tuple a line without reading the file as XML"),
            message.c_str()));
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
    cli::ProgressLine progress(ShowsProgress(options));
    Corrected corrected;
    try {
        if (options.output == "-") {
            InputFile input(options.input);
            RefuseOutputIntoInput(input.Fd(), kStandardOutput, options.input);
            CorrectInto(options, input, progress, kStandardOutput, true, corrected);
        } else {
            SaveCorrected(options, progress, corrected);
        }
    } catch (const CommandError &e) {
        if (options.anyLayout && e.Kind() == FailureKind::NotWellFormed)
            RefuseNotWellFormed(options, e, corrected.root);
        throw;
    }
    progress.Clear();
    RefuseNonKml(options.input, corrected.root, corrected.counts);
    Report(corrected.counts, options);
    return corrected.counts.moved == 0 ? kExitNothingMoved : 0;
}

} // namespace

int main(int argc, char **argv)
{
    KeepStandardDescriptorsTaken();
    cli::SetUpStandardStreams();
    cli::InitMessages();
    // A run ends with its save: a signal that comes once the save is done
    // lets it finish and exit as it would have.
    SetUpProgramSignals(SignalsOnceSaved::WaitForTheRunsEnd);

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
