/*
 * Turns the argument list into Options in three steps. ParseArguments walks the arguments from
 * left to right, collecting operands itself and passing the rest to ReadOption, which records them
 * in a Given; CheckCombination then judges the whole, and only after that are the remaining fields
 * derived, among them the shift between two points. The order matters, as the last step relies on
 * what the check has ruled out. Misuse at any step leaves as a UsageError with a translated text.
 */
#include "Options.h"

#include "Console.h"
#include "Help.h"
#include "Messages.h"
#include "base/CommandError.h"
#include "numbers/UnitCmdRsp.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace orvella::cli {

namespace {

// Decimal degrees; ParsePoint makes no range check of its own.
struct Point {
    long double latitude = 0;
    long double longitude = 0;
};

// Takes an optional sign and one to four digits: "-120" is split into the sign and 120, read as 1,
// 12, 120, and returned as -120, which is 12 m the other way.
ShiftAmount ParseSteps(std::string_view option, std::string_view text)
{
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    // The length sets the range, as four digits reach 9999 at most. Leading zeros count too:
    // "0012" is 12, but "00012" is refused.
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
    // Exactly one comma is allowed. The test for a missing one comes first because the later ones
    // calculate with its position. "35.5,139.25" gives latitude 35.5 and longitude 139.25.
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
        // The text is the one FailureMessage gives for the same failure elsewhere; only the
        // exception type changes, and with it the exit code.
        throw UsageError(cli::FailureMessage(e.Details()));
    }
}

// What the arguments say, before their combination is checked.
struct Given {
    Options options;
    // Set even by "--north 0", which the step values alone could not tell from no option at all.
    bool steps = false;
    // Needed because options.output is "-" by default, the same as after an explicit "-o -".
    bool output = false;
    // Kept apart from lineMode so that giving both can be noticed, in either order.
    bool anyLayout = false;
    bool lineMode = false;
    std::optional<Point> from;
    std::optional<Point> to;
};

// Reads the option argv[i] into `given`, with its value attached after '='
// or in the next argument (then `i` moves on to it). False for --help and
// --version, which it answers.
bool ReadOption(const std::vector<std::string> &argv, int &i, Given &given)
{
    const int argc = static_cast<int>(argv.size());
    std::string_view arg = argv[i];
    std::string_view name = arg;
    std::optional<std::string_view> attached;
    // Only long options are split, and at the first '=': "--settings=a=b" has the value "a=b",
    // while "-o=x" stays whole and is unknown.
    if (arg.starts_with("--") && arg.find('=') != arg.npos) {
        name = arg.substr(0, arg.find('='));
        attached = arg.substr(arg.find('=') + 1);
    }
    // Call this once at most for an option, since it may move i on. The next argument is taken as
    // it stands, even with a leading dash, so that "--north -5" works.
    auto value = [&]() -> std::string_view {
        if (attached)
            return *attached;
        if (i + 1 >= argc)
            throw UsageError(Format(Tr("%s needs a value"), std::string(name).c_str()));
        return argv[++i];
    };
    Options &options = given.options;
    if (name == "--help" || name == "-h") {
        PrintHelp();
        return false;
    } else if (name == "--version" || name == "-V") {
        PrintVersion();
        return false;
    } else if (name == "--north") {
        options.north = ParseSteps(name, value());
        given.steps = true;
    } else if (name == "--east") {
        options.east = ParseSteps(name, value());
        given.steps = true;
    } else if (name == "--from") {
        given.from = ParsePoint(name, value());
    } else if (name == "--to") {
        given.to = ParsePoint(name, value());
    } else if (arg == "--print-shift") {
        // This flag and the next three are compared with the whole argument, so "--quiet=yes" ends
        // up as an unknown option.
        options.printShift = true;
    } else if (arg == "--any-layout") {
        given.anyLayout = true;
    } else if (arg == "--line-mode") {
        given.lineMode = true;
    } else if (arg == "--quiet" || arg == "-q") {
        options.quiet = true;
    } else if (name == "--settings") {
        options.settings = value();
    } else if (name == "-o" || name == "--output") {
        options.output = value();
        given.output = true;
        // Catches both "--output=" and an empty next argument.
        if (options.output.empty())
            throw UsageError(Format(Tr("%s needs an output file name"), std::string(name).c_str()));
    } else if (name == "-O" || name == "--output-dir") {
        options.outputFolder = value();
        if (options.outputFolder->empty())
            throw UsageError(Format(Tr("%s needs a folder name"), std::string(name).c_str()));
    } else {
        throw UsageError(Format(Tr("unknown option: '%s'"), std::string(arg).c_str()));
    }
    return true;
}

// Throws UsageError for options that do not go together, the first misuse
// in the order a reader of the command would notice it.
void CheckCombination(const Given &given)
{
    const Options &options = given.options;
    // True when just one of the two is there. From here on, given.from stands for both points.
    if (given.from.has_value() != given.to.has_value())
        throw UsageError(Tr("--from and --to must be given together"));
    if (given.from && (given.steps || options.settings))
        throw UsageError(Tr("--from and --to cannot be used together with --north, --east or --settings"));
    if (options.printShift && !given.from)
        throw UsageError(Tr("--print-shift needs --from and --to"));
    const bool haveInput = !options.inputs.empty();
    if (options.printShift && (haveInput || given.output || options.outputFolder))
        throw UsageError(Tr("--print-shift reads no input file and writes no output file"));
    if (!haveInput && !options.printShift)
        throw UsageError(Tr("no input file given"));
    if (given.output && options.outputFolder)
        throw UsageError(Tr("-o and -O cannot be used together: -o names the one output file, -O the folder of "
                            "several"));
    // Inputs are counted after wildcards are matched, so a single pattern that matches two files
    // needs -O as well. The second input is the one named.
    if (options.inputs.size() > 1 && !options.outputFolder)
        throw UsageError(Format(Tr("several input files need -O DIR, the folder the corrected files go to: '%s'"),
            options.inputs[1].c_str()));
    if (options.outputFolder && std::find(options.inputs.begin(), options.inputs.end(), "-") != options.inputs.end())
        throw UsageError(Tr("standard input (-) has no name to be written under in the folder of -O"));
    if (options.settings && given.steps)
        throw UsageError(Tr("--settings cannot be used together with --north or --east"));
    if (given.anyLayout && given.lineMode)
        throw UsageError(Tr("--line-mode and --any-layout cannot be used together"));
}

} // namespace

std::optional<Options> ParseArguments(const std::vector<std::string> &argv)
{
    Given given;
    bool onlyOperands = false;
    for (int i = 1; i < static_cast<int>(argv.size()); ++i) {
        std::string_view arg = argv[i];
        // A lone "-" is an operand, standard input, and not an option. After "--" everything is an
        // operand, so a file named "--quiet" can be given.
        if (onlyOperands || arg == "-" || !arg.starts_with("-")) {
            for (std::string &input : ExpandWildcards(std::string(arg)))
                given.options.inputs.push_back(std::move(input));
        } else if (arg == "--") {
            onlyOperands = true;
        } else if (!ReadOption(argv, i, given)) {
            // Help or version has been printed; later arguments are not read and the combination
            // is not checked.
            return std::nullopt;
        }
    }
    // Has to run before the move below, which empties the options it reads.
    CheckCombination(given);
    Options options = std::move(given.options);
    // Without inputs, which the check allows only for --print-shift, input stays empty.
    if (!options.inputs.empty())
        options.input = options.inputs.front();
    // Any layout is the default, so --any-layout on its own changes nothing.
    options.anyLayout = !given.lineMode;
    // Reading given.to is sound because the check refused one point without the other. It also
    // refused step options beside them, so no given north or east is overwritten.
    if (given.from) {
        options.pointShift = ShiftFromOptionPoints(*given.from, *given.to);
        options.north = options.pointShift->north;
        options.east = options.pointShift->east;
    }
    return options;
}

} // namespace orvella::cli
