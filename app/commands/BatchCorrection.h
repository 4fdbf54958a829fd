// Several documents corrected into one folder in one go, with the shifts of
// the window: the files dropped on it, or chosen in the open dialog. Every
// file is its own correction, read, corrected and written through the same
// safe save as a single save, so that a file that fails or moves nothing
// leaves the others to go on, and stopping between two files leaves what was
// saved whole and nothing half-written. What the user would be asked at
// each save is asked once for the batch, before anything is written: whether
// files may be replaced, and what to do with coordinates the line mode would
// leave. One progress box counts the files and their bytes; one box at the
// end tells what came of each file.
#pragma once

#include "Correction.h"
#include "WindowView.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvella {

/// How one file of a batch ended.
enum class BatchOutcome {
    NotDone, ///< not reached: the batch was stopped first
    Corrected, ///< written with coordinates moved
    NothingMoved, ///< written, but not one coordinate moved
    Failed, ///< nothing written
};

/// One file of a batch: where it is read and written, and how it ended.
struct BatchFile {
    std::string source;
    std::string target;
    std::uint64_t size = 0; ///< its bytes when the batch began, which the progress counts
    CorrectionMode mode = CorrectionMode::LineRule;
    BatchOutcome outcome = BatchOutcome::NotDone;
    std::string reason; ///< why it failed or moved nothing, before the full stop
};

/// The text of the box at the end of a batch: how many files were corrected
/// and, one line each, every file that failed or moved nothing with its reason.
std::string BatchSummaryText(const std::vector<BatchFile> &files, bool stopped);

/// Corrects a batch of files, asking and showing through the window.
class BatchCorrection {
public:
    /// `title` is the title of every box the batch shows.
    BatchCorrection(WindowView &view, WindowDialogs &dialogs, std::string title);

    /// Corrects each of `sources` into `folder`, under its own name, with the
    /// shifts and mode given. Ends quietly when the user declines a question;
    /// otherwise ends with the summary box.
    void Run(const std::vector<std::string> &sources, const std::string &folder, ShiftAmount north, ShiftAmount east,
        CorrectionMode mode);

private:
    using FileStep = void (BatchCorrection::*)(BatchFile &, std::size_t, ShiftAmount, ShiftAmount);
    void Plan(const std::vector<std::string> &sources, const std::string &folder, CorrectionMode mode);
    bool MayWrite(const std::string &folder);
    bool Pass(const char *step, FileStep fileStep, ShiftAmount north, ShiftAmount east);
    bool SettleUnmoved();
    void CheckFile(BatchFile &file, std::size_t index, ShiftAmount north, ShiftAmount east);
    void WriteFile(BatchFile &file, std::size_t index, ShiftAmount north, ShiftAmount east);
    bool Stopped();
    void ShowStep(const char *what, std::size_t index);
    Progress StageProgress(std::size_t index, int stage, int stages);
    void ShowSummary(bool stopped);

    WindowView &view_;
    WindowDialogs &dialogs_;
    std::string title_;
    std::vector<BatchFile> files_;
    std::vector<std::size_t> unmoved_; // per file, what the line mode leaves, as the check found it
    // The progress bar counts each file's bytes once for every pass over it.
    int passes_ = 1;
    int pass_ = 0;
    std::uint64_t batchBytes_ = 0;
    std::vector<std::uint64_t> before_; // the bytes of the files before each
};

} // namespace orvella
