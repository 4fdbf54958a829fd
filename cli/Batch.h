// orvella-shift -O DIR INPUT...: many files in one go, each its own run of
// the one-file correction, saved under the same relative name in DIR. A
// folder given as INPUT stands for every .kml, .kmz and .wpml file beneath
// it, in name order. Outputs that would land on one file are a usage error,
// and a file whose output is one of the inputs is refused before anything is
// read. The files are corrected on several threads at once; what each ended
// with is reported in the order of the inputs, then one summary line.
#pragma once

#include "Options.h"
#include "Progress.h"

#include <functional>
#include <string>
#include <vector>

namespace orvella::cli {

/// How one file's run ended, when it did not fail.
struct FileOutcome {
    bool moved = false; ///< false: no coordinate moved, and nothing was written
    std::vector<std::string> messages; ///< the warnings, or why nothing moved, as a run of one file words them
};

/// One file's run: `file` (its input and output set) corrected and saved as
/// -o saves it; throws what that run fails with.
using CorrectFile = std::function<FileOutcome(const Options &file, ProgressLine &progress)>;

/// Corrects every file that options.inputs stand for into options.outputFolder
/// through `correct`, reports each failure and file that moved nothing and
/// the summary on standard error, and returns the exit status: 0 when every
/// file was corrected, 1 when one failed, 3 when none failed and one moved
/// nothing (or no file was found). Throws UsageError when two inputs would be
/// written to one file.
int RunBatch(const Options &options, const CorrectFile &correct);

} // namespace orvella::cli
