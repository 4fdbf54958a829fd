// What orvella-shift's command line asks for, read from its arguments: the
// shift (as steps, from a settings file or from two points), the mode, the
// inputs and where the corrected files go: one file to -o OUTPUT or
// standard output, or several files and folders to the folder of -O. A misuse of the options is a
// UsageError (exit 2), raised before anything is read or written.
#pragma once

#include "rules/ShiftCoordinates.h"
#include "rules/ShiftFromPoints.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvella::cli {

/// A misuse of the options; the program says so and exits 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// A run refused before anything is read or written, for a reason that is
/// no misuse of the options (exit 1).
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    ShiftAmount north = 0;
    ShiftAmount east = 0;
    std::string output = "-";
    std::string input; ///< the one file this run corrects
    std::vector<std::string> inputs; ///< every input operand, wildcards matched
    std::optional<std::string> outputFolder; ///< -O: each input corrected into this folder
    std::optional<std::string> settings;
    std::optional<PointShift> pointShift; ///< the shift --from and --to give
    bool printShift = false;
    bool anyLayout = true; ///< false with --line-mode
    bool quiet = false;
};

/// Reads the arguments (the program's name first). Answers --help and
/// --version itself and then returns nullopt; throws UsageError.
std::optional<Options> ParseArguments(const std::vector<std::string> &argv);

} // namespace orvella::cli
