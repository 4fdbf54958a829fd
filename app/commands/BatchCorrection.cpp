#include "BatchCorrection.h"

#include "base/CommandError.h"
#include "batch/BatchPlan.h"
#include "files/FileNames.h"
#include "lines/Document.h"
#include "platform/Files.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace orvella {

namespace {

// A whole number with "," between groups of three digits, as the progress box shows bytes.
std::string Grouped(std::uint64_t value)
{
    const std::string digits = std::to_string(value);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return text;
}

std::string Count(std::size_t n)
{
    return std::to_string(n);
}

// Shows the batch's progress box while it lives; the box goes before each
// question and comes back after it, and is gone before the summary.
class ShownBatch {
public:
    explicit ShownBatch(WindowView &view)
        : view_(view)
    {
    }
    ~ShownBatch() { Hide(); }
    ShownBatch(const ShownBatch &) = delete;
    ShownBatch &operator=(const ShownBatch &) = delete;

    void Show(const std::string &label)
    {
        if (!shown_)
            view_.StartCancellableProgress(label);
        shown_ = true;
    }
    void Hide()
    {
        if (shown_)
            view_.FinishProgress();
        shown_ = false;
    }

private:
    WindowView &view_;
    bool shown_ = false;
};

// A document as read for the batch, with what its correction points into.
struct LoadedFile {
    LineList src;
    LineList dst;
    FileBytes archive;
};

CorrectedDocument CorrectFile(const BatchFile &file, CorrectionMode mode, ShiftAmount north, ShiftAmount east,
    LoadedFile &loaded, const Progress &reading, const Progress &correcting)
{
    DocumentFile document = ReadDocumentFile(file.source, FileKinds::RegularOnly, reading);
    if (document.archive) {
        loaded.archive = std::move(document.bytes);
        return CorrectArchive(file.source, loaded.archive, mode, north, east, correcting);
    }
    loaded.src.LoadFromBytes(std::move(document.bytes));
    return CorrectLines(loaded.src, file.source, mode, north, east, loaded.dst, correcting);
}

// Why a file was written with no coordinate moved.
std::string NothingMovedReason(const ShiftCounts &counts, CorrectionMode mode)
{
    if (counts.unmoved == 0)
        return "移動できる座標が見つかりませんでした";
    if (mode == CorrectionMode::LineRule)
        return "行単位の形式で書かれていない " + Count(counts.unmoved) + " 個の座標は移動していません";
    return "座標として読み取れなかった " + Count(counts.unmoved) + " 個は移動していません";
}

std::string FileLines(const std::vector<BatchFile> &files, BatchOutcome outcome, const std::string &heading)
{
    std::string text;
    for (const BatchFile &file : files) {
        if (file.outcome != outcome)
            continue;
        if (text.empty())
            text.append("\n\n").append(heading);
        text.append("\n").append(NamePart(file.source)).append(": ").append(WithFullStop(file.reason));
    }
    return text;
}

} // namespace

std::string BatchSummaryText(const std::vector<BatchFile> &files, bool stopped)
{
    auto count = [&files](BatchOutcome outcome) {
        return static_cast<std::size_t>(std::count_if(
            files.begin(), files.end(), [outcome](const BatchFile &file) { return file.outcome == outcome; }));
    };
    std::string text
        = Count(files.size()) + " 個のファイルのうち " + Count(count(BatchOutcome::Corrected)) + " 個を補正しました。";
    if (stopped)
        text += "\n中止したため、残りの " + Count(count(BatchOutcome::NotDone)) + " 個は補正していません。";
    text += FileLines(
        files, BatchOutcome::NothingMoved, "座標が 1 つも移動しなかったファイル (ファイルは保存しました):");
    text += FileLines(files, BatchOutcome::Failed, "補正できなかったファイル:");
    return text;
}

BatchCorrection::BatchCorrection(WindowView &view, WindowDialogs &dialogs, std::string title)
    : view_(view)
    , dialogs_(dialogs)
    , title_(std::move(title))
{
}

void BatchCorrection::Run(const std::vector<std::string> &sources, const std::string &folder, ShiftAmount north,
    ShiftAmount east, CorrectionMode mode)
{
    Plan(sources, folder, mode);
    if (!MayWrite(folder))
        return;
    ShownBatch shown(view_);
    bool stopped = false;
    // The line mode reads every file once before writing any: the question
    // about what it leaves is asked once, before the first file is written.
    if (mode == CorrectionMode::LineRule) {
        shown.Show("ファイルを調べています...");
        stopped = Pass("ファイルを調べています", &BatchCorrection::CheckFile, north, east);
        if (!stopped && std::any_of(unmoved_.begin(), unmoved_.end(), [](std::size_t n) { return n > 0; })) {
            shown.Hide();
            if (!SettleUnmoved())
                return;
        }
    }
    if (!stopped) {
        shown.Show("ファイルを補正しています...");
        stopped = Pass("ファイルを補正しています", &BatchCorrection::WriteFile, north, east);
    }
    shown.Hide();
    ShowSummary(stopped);
}

// Every file's source and target, and its share of the progress bar. Two
// files that would land on one target (one name, as the file system tells
// names apart, or one existing file): the second is refused, and the first
// keeps it. A target that is the file itself is asked about before anything
// is written.
void BatchCorrection::Plan(const std::vector<std::string> &sources, const std::string &folder, CorrectionMode mode)
{
    files_.clear();
    before_.clear();
    batchBytes_ = 0;
    const std::vector<PlannedFile> plan = PlanBatch(sources, folder, FolderInputs::AsNamed);
    for (const PlannedFile &planned : plan) {
        BatchFile file;
        file.source = planned.input;
        file.target = planned.target;
        file.mode = mode;
        file.size = planned.size;
        if (planned.problem == PlanProblem::SameTarget) {
            file.outcome = BatchOutcome::Failed;
            file.reason
                = "\"" + plan[planned.sameTargetAs].input + "\" と同じ名前で書き出すことになるため、補正していません";
        }
        before_.push_back(batchBytes_);
        // Each file counts at least one byte, so that a batch of empty files still moves the bar.
        batchBytes_ += std::max<std::uint64_t>(file.size, 1);
        files_.push_back(std::move(file));
    }
    unmoved_.assign(files_.size(), 0);
    passes_ = mode == CorrectionMode::LineRule ? 2 : 1;
    pass_ = 0;
}

// One pass over the files that have not failed, each shown as it is
// reached; true when the user stopped it between two files.
bool BatchCorrection::Pass(const char *step, FileStep fileStep, ShiftAmount north, ShiftAmount east)
{
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (Stopped())
            return true;
        if (files_[i].outcome == BatchOutcome::Failed)
            continue;
        ShowStep(step, i);
        (this->*fileStep)(files_[i], i, north, east);
    }
    // The files skipped take no time: the bar stands at the pass's end.
    ++pass_;
    view_.UpdateProgress(
        static_cast<std::uint64_t>(pass_) * batchBytes_, static_cast<std::uint64_t>(passes_) * batchBytes_);
    return false;
}

// Asked once for the batch, as the save dialog asks for one file: whether
// the corrected files may replace the originals, or other files of their
// names.
bool BatchCorrection::MayWrite(const std::string &folder)
{
    std::size_t existing = 0;
    for (const BatchFile &file : files_) {
        if (file.outcome != BatchOutcome::Failed && IsExistingFile(file.target))
            ++existing;
    }
    std::optional<FileStatus> out = StatusOfPath(folder);
    bool ownFolder = false;
    for (const BatchFile &file : files_) {
        std::string directory = DirectoryPart(file.source);
        std::optional<FileStatus> in = StatusOfPath(directory.empty() ? "." : directory);
        ownFolder = ownFolder || (out && in && SameFile(*out, *in));
    }
    if (ownFolder)
        return dialogs_.AskYesNo(title_,
            "出力先のフォルダは元のファイルのあるフォルダです。\n元のファイルを補正後のファイルで置き換えますか?");
    if (existing > 0)
        return dialogs_.AskYesNo(
            title_, "出力先のフォルダには同じ名前のファイルが " + Count(existing) + " 個あります。\n置き換えますか?");
    return true;
}

// What the line mode leaves, asked about once with the question of a single
// save; its answer stands for every file that leaves some. False when the
// user cancels the batch.
bool BatchCorrection::SettleUnmoved()
{
    std::size_t files = 0, unmoved = 0;
    for (std::size_t n : unmoved_) {
        files += n > 0;
        unmoved += n;
    }
    const std::string question = "このまま保存すると、" + Count(files)
        + " 個のファイルで、行単位の形式で書かれていない " + Count(unmoved)
        + " 個の座標が移動しません。\n形式を問わずすべての座標を移動して保存しますか?";
    switch (dialogs_.AskAboutUnmoved(title_, question)) {
    case UnmovedAnswer::Cancel:
        return false;
    case UnmovedAnswer::MoveEvery:
        for (std::size_t i = 0; i < files_.size(); ++i) {
            if (unmoved_[i] > 0)
                files_[i].mode = CorrectionMode::AnyLayout;
        }
        return true;
    case UnmovedAnswer::SaveAsItIs:
        return true;
    }
    return false;
}

// The line mode's correction of one file, for what it would leave; nothing is kept or written.
void BatchCorrection::CheckFile(BatchFile &file, std::size_t index, ShiftAmount north, ShiftAmount east)
{
    try {
        LoadedFile loaded;
        CorrectedDocument corrected = CorrectFile(file, CorrectionMode::LineRule, north, east, loaded,
            StageProgress(index, 0, 2), StageProgress(index, 1, 2));
        unmoved_[index] = corrected.Counts().unmoved;
    } catch (...) {
        file.outcome = BatchOutcome::Failed;
        file.reason = FailureText(CaughtFailure());
    }
}

// One file read, corrected and saved whole, or left as it was with its reason.
void BatchCorrection::WriteFile(BatchFile &file, std::size_t index, ShiftAmount north, ShiftAmount east)
{
    try {
        LoadedFile loaded;
        CorrectedDocument corrected
            = CorrectFile(file, file.mode, north, east, loaded, StageProgress(index, 0, 3), StageProgress(index, 1, 3));
        corrected.SaveToFile(file.target, StageProgress(index, 2, 3));
        const ShiftCounts &counts = corrected.Counts();
        file.outcome = counts.moved > 0 ? BatchOutcome::Corrected : BatchOutcome::NothingMoved;
        if (counts.moved == 0)
            file.reason = NothingMovedReason(counts, file.mode);
    } catch (...) {
        file.outcome = BatchOutcome::Failed;
        file.reason = FailureText(CaughtFailure());
    }
}

// Between two files: the user's word to stop, given in the progress box.
bool BatchCorrection::Stopped()
{
    return view_.ProgressCancelled();
}

// Which file of how many, and the bytes of the batch done before it.
void BatchCorrection::ShowStep(const char *what, std::size_t index)
{
    view_.SetProgressLabel(std::string(what) + " (" + Count(index + 1) + " / " + Count(files_.size()) + "): "
        + NamePart(files_[index].source) + "\n" + Grouped(before_[index]) + " / " + Grouped(batchBytes_) + " バイト");
    StageProgress(index, 0, 1)(0, 1);
}

// A report of one stage (reading, correcting, saving) of one file, placed on
// the bar of the whole batch: each pass over the files takes the batch's bytes.
Progress BatchCorrection::StageProgress(std::size_t index, int stage, int stages)
{
    const std::uint64_t weight = std::max<std::uint64_t>(files_[index].size, 1);
    const std::uint64_t base = static_cast<std::uint64_t>(pass_) * batchBytes_ + before_[index];
    const std::uint64_t total = static_cast<std::uint64_t>(passes_) * batchBytes_;
    // Whole numbers only: the report comes from inside the correction, whose
    // arithmetic is watched for floating-point faults.
    return [this, weight, base, total, stage, stages](std::uint64_t done, std::uint64_t of) {
        using Wide = unsigned __int128;
        const Wide part = of == 0 ? 1 : Wide { std::min(done, of) };
        const Wide whole = of == 0 ? 1 : Wide { of };
        auto within = static_cast<std::uint64_t>(Wide { weight } * (stage * whole + part) / (stages * whole));
        view_.UpdateProgress(base + std::min(within, weight), total);
    };
}

void BatchCorrection::ShowSummary(bool stopped)
{
    const std::string text = BatchSummaryText(files_, stopped);
    bool failed = std::any_of(
        files_.begin(), files_.end(), [](const BatchFile &file) { return file.outcome == BatchOutcome::Failed; });
    if (failed)
        dialogs_.ShowError(title_, text);
    else
        dialogs_.ShowInformation(title_, text);
}

} // namespace orvella
