// orvella-shift: the correction of the window, for batch work.
//
//   orvella-shift [--north STEPS] [--east STEPS] [--line-mode] [--quiet] [-o OUTPUT] INPUT
//   orvella-shift --settings FILE [--line-mode] [--quiet] [-o OUTPUT] INPUT
//   orvella-shift --from LAT,LON --to LAT,LON [--line-mode] [--quiet] [-o OUTPUT] INPUT
//   orvella-shift --from LAT,LON --to LAT,LON --print-shift
//   orvella-shift [options] -O DIR INPUT...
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
// the distance from a point of the file to where it belongs. With -O, each
// of many files is such a run of its own (Batch.h).
#include "Batch.h"
#include "Console.h"
#include "Correction.h"
#include "Help.h"
#include "Messages.h"
#include "Options.h"
#include "Progress.h"
#include "anylayout/KmlRoot.h"
#include "base/CommandError.h"
#include "files/FileNames.h"
#include "files/HeldBytes.h"
#include "files/SafeSave.h"
#include "kmz/KmzArchive.h"
#include "lines/Document.h"
#include "lines/LineList.h"
#include "numbers/UnitCmdRsp.h"
#include "platform/Files.h"
#include "rules/ShiftCoordinates.h"
#include "rules/ShiftFromPoints.h"
#include "rules/ShiftSettings.h"
#include "stream/LineRuleCount.h"
#include "stream/ShiftStream.h"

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
using orvella::cli::Options;
using orvella::cli::PrintText;
using orvella::cli::Refusal;
using orvella::cli::Tr;
using orvella::cli::UsageError;

namespace {

// The descriptors of the standard streams, the same numbers on every system.
constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNothingMoved = 3;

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
        if (!MovePosition(fd_, *start_))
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
std::vector<std::string> Report(const ShiftCounts &counts, const Options &options)
{
    std::vector<std::string> messages;
    unsigned long long moved = counts.moved;
    unsigned long long unmoved = counts.unmoved;
    if (moved == 0) {
        if (options.anyLayout && unmoved > 0)
            messages.push_back(Format(Tr("no coordinate was moved, so nothing was written (%llu could not be read as "
                                         "coordinates)"),
                unmoved));
        else if (unmoved > 0)
            messages.push_back(Format(Tr("no coordinate was moved, so nothing was written; --any-layout moves %llu "
                                         "coordinates"),
                unmoved));
        else
            messages.push_back(Tr("no coordinate was moved, so nothing was written (no coordinates found)"));
        return messages;
    }
    if (options.quiet)
        return messages;
    if (unmoved > 0 && options.anyLayout)
        messages.push_back(
            Format(Tr("warning: %llu coordinates moved, %llu left unmoved because they could not be read "
                      "as coordinates"),
                moved, unmoved));
    else if (unmoved > 0)
        messages.push_back(Format(Tr("warning: %llu coordinates moved, %llu left unmoved because they are not laid out "
                                     "one tuple a line; use --any-layout to move them all"),
            moved, unmoved));
    // Projected metres or a picture's pixels read as degrees: moving them by
    // degrees is no correction, and the user is the one to know.
    if (counts.outOfRange > 0)
        messages.push_back(
            Format(Tr("warning: %llu coordinates lie outside latitudes -90 to 90 or longitudes -180 to 180, "
                      "so the file may not be in degrees; they were moved all the same"),
                static_cast<unsigned long long>(counts.outOfRange)));
    return messages;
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

// One input corrected into its output, -o's file or standard output; throws
// what the run fails with.
ShiftCounts CorrectOneFile(const Options &options, cli::ProgressLine &progress)
{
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
    return corrected.counts;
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
    if (options.outputFolder)
        return cli::RunBatch(options, [](const Options &file, cli::ProgressLine &progress) {
            ShiftCounts counts = CorrectOneFile(file, progress);
            return cli::FileOutcome { .moved = counts.moved > 0, .messages = Report(counts, file) };
        });
    cli::ProgressLine progress(ShowsProgress(options));
    ShiftCounts counts = CorrectOneFile(options, progress);
    for (const std::string &message : Report(counts, options))
        PrintError(message);
    return counts.moved == 0 ? kExitNothingMoved : 0;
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
        std::optional<Options> options = cli::ParseArguments(cli::ProgramArguments(argc, argv));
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
