#include "WindowCommands.h"

#include "BatchCorrection.h"
#include "base/CommandError.h"
#include "files/FileNames.h"
#include "lines/Document.h"
#include "rules/ShiftSettings.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace orvella {

namespace {

// The open dialog lists both kinds of document under the one file type.
const std::string kDocumentFilter = "kmlファイル (*.kml *.kmz)";
const std::string kKmlFilter = "kmlファイル (*.kml)";
const std::string kKmzFilter = "kmzファイル (*.kmz)";
const std::string kIniFilter = "iniファイル (*.ini)";

// Shows long work from its start until it ends, however it ends: the view's
// progress box and busy cursor are gone before any box reports the outcome.
class ShownWork {
public:
    ShownWork(WindowView &view, const std::string &label)
        : view_(view)
    {
        view_.StartProgress(label);
    }
    ~ShownWork() { view_.FinishProgress(); }
    ShownWork(const ShownWork &) = delete;
    ShownWork &operator=(const ShownWork &) = delete;

    /// The callback the core's work reports to; valid while this lives.
    Progress Callback()
    {
        return [this](std::uint64_t done, std::uint64_t total) { view_.UpdateProgress(done, total); };
    }

private:
    WindowView &view_;
};

// Asked before a line-mode save that would leave coordinates the any-layout mode moves.
std::string UnmovedQuestion(const ShiftCounts &counts)
{
    std::string text = counts.moved == 0
        ? "このまま保存すると、座標は 1 つも移動しません。行単位の形式で書かれていない "
            + std::to_string(counts.unmoved) + " 個の座標があります。"
        : "このまま保存すると、座標 " + std::to_string(counts.moved)
            + " 個は移動しますが、行単位の形式で書かれていない " + std::to_string(counts.unmoved)
            + " 個の座標は移動しません。";
    return text + "\n形式を問わずすべての座標を移動して保存しますか?";
}

// What a save did when it moved no coordinate or, in the any-layout mode,
// found some it could not read; nothing when it has nothing to add.
std::optional<std::string> UnmovedText(const ShiftCounts &counts, CorrectionMode mode)
{
    if (counts.moved == 0 && counts.unmoved == 0)
        return "ファイルを保存しましたが、移動できる座標が見つからなかったため、座標は 1 つも移動していません。";
    // What the line mode leaves was asked about before the save.
    if (mode == CorrectionMode::LineRule || (counts.moved > 0 && counts.unmoved == 0))
        return std::nullopt;
    std::string text = counts.moved == 0 ? "ファイルを保存しましたが、座標は 1 つも移動していません。"
                                         : "座標を " + std::to_string(counts.moved) + " 個移動しました。";
    return text + "\n座標として読み取れなかった " + std::to_string(counts.unmoved) + " 個は移動していません。";
}

// What a save adds about coordinates that lie outside the degrees a position
// can have: a file in other units (a projection's metres, an image's pixels)
// is moved all the same, and the user is the one to know.
std::optional<std::string> WithOutOfRangeText(std::optional<std::string> text, const ShiftCounts &counts)
{
    if (counts.outOfRange == 0)
        return text;
    std::string note = "緯度 -90 から 90、経度 -180 から 180 の範囲にない座標が " + std::to_string(counts.outOfRange)
        + " 個あります。度で書かれたファイルではないおそれがあります (これらの座標も移動しました)。";
    return text ? *text + "\n" + note : note;
}

} // namespace

FileDialog::FileDialog(FileDialogKind kind, std::string filter)
{
    request_.kind = kind;
    request_.filter = std::move(filter);
}

bool FileDialog::Execute(WindowDialogs &dialogs)
{
    std::optional<std::string> chosen = dialogs.RunFileDialog(request_);
    if (!chosen)
        return false;
    request_.fileName = std::move(*chosen);
    return true;
}

WindowCommands::WindowCommands(WindowView &view, WindowDialogs &dialogs)
    : OpenDialog1(FileDialogKind::Open, kDocumentFilter)
    , SaveDialog1(FileDialogKind::Save, kKmlFilter)
    , OpenDialog2(FileDialogKind::Open, kIniFilter)
    , SaveDialog2(FileDialogKind::Save, kIniFilter)
    , view_(view)
    , dialogs_(dialogs)
{
}

std::string WindowCommands::ApplicationTitleText() const
{
    return ApplicationTitle(view_.ProgramFile());
}

// The one place where a failed command is reported. The error box is shown
// after the command has unwound, so what the command held is released and
// the busy cursor is gone before the user reads the message.
template <typename Command> void WindowCommands::RunCommand(Command command)
{
    std::string failure;
    try {
        std::invoke(command, *this);
        return;
    } catch (...) {
        failure = FailureText(CaughtFailure());
    }
    dialogs_.ShowError(ApplicationTitleText(), WithFullStop(failure));
}

void WindowCommands::FormCreate()
{
    SrcLines = std::make_unique<LineList>();
    DstLines = std::make_unique<LineList>();
    ExeDir = DirectoryPart(view_.ProgramFile());
    const std::string settingsFolder = SettingsFolder(ExeDir, FolderPrefix(view_.HomeFolder()));
    OpenDialog2.SetInitialDir(settingsFolder);
    SaveDialog2.SetInitialDir(settingsFolder);
}

void WindowCommands::FormDestroy()
{
    SrcLines.reset();
    DstLines.reset();
}

void WindowCommands::ButtonLoadClick()
{
    RunCommand(&WindowCommands::Load);
}

void WindowCommands::ButtonSaveClick()
{
    RunCommand(&WindowCommands::Save);
}

void WindowCommands::N2Click()
{
    RunCommand(&WindowCommands::LoadSettings);
}

void WindowCommands::N3Click()
{
    RunCommand(&WindowCommands::SaveSettings);
}

void WindowCommands::N5Click()
{
    RunCommand(&WindowCommands::ShiftFromPoints);
}

void WindowCommands::N6Click()
{
    RunCommand(&WindowCommands::CorrectMany);
}

void WindowCommands::FormDropFiles(const std::vector<std::string> &names)
{
    if (names.size() > 1) {
        RunCommand([&names](WindowCommands &commands) { commands.CorrectFiles(names); });
        return;
    }
    // One file is opened with the checks of the open dialog's choice, and
    // the open dialog offers it the next time, as if it had been chosen there.
    RunCommand([&names](WindowCommands &commands) {
        if (names.empty() || !IsExistingFile(names.front()))
            return;
        RequireRegularFile(names.front());
        commands.OpenDialog1.SetFileName(names.front());
        commands.LoadDocument(names.front());
    });
}

// The save dialog asked about the name as typed; a name that only the forced
// extension makes is asked about here, before anything is replaced.
bool WindowCommands::MayReplace(const std::string &chosen, const std::string &target)
{
    if (target == chosen || !IsExistingFile(target))
        return true;
    return dialogs_.AskYesNo(ApplicationTitleText(), "ファイル \"" + target + "\" は既に存在します。\n置き換えますか?");
}

void WindowCommands::PointSaveDialogAt(const std::string &name)
{
    SaveDialog1.SetInitialDir(DirectoryPart(name));
    SaveDialog1.SetFileName(name);
}

// Runs an open dialog; the chosen name when it names an existing file. A
// cancelled dialog or a name that is no file ends a command quietly. A
// device or a named pipe could block the window or never end, so it is
// refused before anything changes; the reads then take regular files only.
std::optional<std::string> WindowCommands::ChooseExistingFile(FileDialog &dialog)
{
    if (!dialog.Execute(dialogs_) || !IsExistingFile(dialog.FileName()))
        return std::nullopt;
    RequireRegularFile(dialog.FileName());
    return dialog.FileName();
}

void WindowCommands::ForgetDocument()
{
    SrcLines->Clear();
    DstLines->Clear(); // it shares the old document's bytes, which can go now
    SrcArchive = {};
}

void WindowCommands::Load()
{
    if (std::optional<std::string> chosen = ChooseExistingFile(OpenDialog1))
        LoadDocument(*chosen);
}

void WindowCommands::LoadDocument(const std::string &name)
{
    // Shown until the lines are split too, which takes a while of its own.
    ShownWork work(view_, "ファイルを読み込んでいます...");
    DocumentFile file;
    try {
        file = ReadDocumentFile(name, FileKinds::RegularOnly, work.Callback());
    } catch (...) {
        // A file refused for its NUL byte leaves the document as it was; the
        // save dialog keeps offering the document's own file, not this one.
        // A file that cannot be read leaves no document behind; the save
        // dialog already offers that file, but with no document it never opens.
        if (CaughtFailure().kind != FailureKind::NulByte) {
            PointSaveDialogAt(name);
            ForgetDocument();
        }
        throw;
    }
    PointSaveDialogAt(name);
    ForgetDocument();
    if (file.archive)
        SrcArchive = std::move(file.bytes);
    else
        SrcLines->LoadFromBytes(std::move(file.bytes));
    SaveDialog1.SetFilter(file.archive ? kKmzFilter : kKmlFilter);
    sourceName_ = name;
    view_.SetSourceName(NamePart(name));
}

// The loaded document corrected in `mode`: every KML entry of an archive, or the lines into DstLines.
CorrectedDocument WindowCommands::Correct(CorrectionMode mode, ShiftAmount north, ShiftAmount east)
{
    ShownWork work(view_, "座標を移動しています...");
    if (SrcArchive.size() > 0)
        return CorrectArchive(sourceName_, SrcArchive, mode, north, east, work.Callback());
    return CorrectLines(*SrcLines, sourceName_, mode, north, east, *DstLines, work.Callback());
}

// A line-mode correction that leaves coordinates the any-layout mode moves
// is not written without the user's word: moving them all (this save only)
// corrects the document again. False when the user cancels the save.
bool WindowCommands::SettleUnmoved(
    CorrectedDocument &corrected, CorrectionMode &mode, ShiftAmount north, ShiftAmount east)
{
    if (mode != CorrectionMode::LineRule || corrected.Counts().unmoved == 0)
        return true;
    switch (dialogs_.AskAboutUnmoved(ApplicationTitleText(), UnmovedQuestion(corrected.Counts()))) {
    case UnmovedAnswer::Cancel:
        return false;
    case UnmovedAnswer::MoveEvery:
        mode = CorrectionMode::AnyLayout;
        corrected = Correct(mode, north, east);
        return true;
    case UnmovedAnswer::SaveAsItIs:
        return true;
    }
    return false;
}

void WindowCommands::Save()
{
    if (SrcLines->Empty() && SrcArchive.size() == 0)
        return;
    if (!SaveDialog1.Execute(dialogs_))
        return;
    const std::string target = ForceExtension(SaveDialog1.FileName(), SrcArchive.size() > 0 ? ".kmz" : ".kml");
    if (!MayReplace(SaveDialog1.FileName(), target))
        return;
    // Read only now: the shifts are those standing when the dialog was accepted.
    view_.AcceptTypedShift(ShiftAxis::North);
    view_.AcceptTypedShift(ShiftAxis::East);
    ShiftAmount north = view_.Shift(ShiftAxis::North);
    ShiftAmount east = view_.Shift(ShiftAxis::East);
    CorrectionMode mode = view_.AnyLayoutChecked() ? CorrectionMode::AnyLayout : CorrectionMode::LineRule;
    CorrectedDocument corrected = Correct(mode, north, east);
    if (!SettleUnmoved(corrected, mode, north, east))
        return;
    {
        ShownWork work(view_, "ファイルを保存しています...");
        corrected.SaveToFile(target, work.Callback());
    }
    // The file is saved all the same; the user learns that it is not fully corrected.
    if (std::optional<std::string> text = WithOutOfRangeText(UnmovedText(corrected.Counts(), mode), corrected.Counts()))
        dialogs_.ShowInformation(ApplicationTitleText(), *text);
}

// Several files chosen at once in the document's open dialog, which then
// offers the first of them.
void WindowCommands::CorrectMany()
{
    std::vector<std::string> names = dialogs_.RunOpenFilesDialog(OpenDialog1.Request());
    if (names.empty())
        return;
    OpenDialog1.SetFileName(names.front());
    CorrectFiles(names);
}

// The output folder is chosen starting where the first file lies; the
// shifts are those standing when it was accepted. The loaded document stays
// as it is.
void WindowCommands::CorrectFiles(const std::vector<std::string> &names)
{
    std::optional<std::string> folder = dialogs_.RunFolderDialog(DirectoryPart(names.front()));
    if (!folder)
        return;
    view_.AcceptTypedShift(ShiftAxis::North);
    view_.AcceptTypedShift(ShiftAxis::East);
    const CorrectionMode mode = view_.AnyLayoutChecked() ? CorrectionMode::AnyLayout : CorrectionMode::LineRule;
    BatchCorrection batch(view_, dialogs_, ApplicationTitleText());
    batch.Run(names, *folder, view_.Shift(ShiftAxis::North), view_.Shift(ShiftAxis::East), mode);
}

void WindowCommands::LoadSettings()
{
    std::optional<std::string> name = ChooseExistingFile(OpenDialog2);
    if (!name)
        return;
    std::optional<ShiftSettings> settings = LoadShiftSettings(*name, FileKinds::RegularOnly);
    if (!settings)
        return;
    // A file may hold any 16-bit amount; the spin controls hold theirs within range.
    view_.SetShift(ShiftAxis::North, std::clamp(settings->north, kMinShift, kMaxShift));
    view_.SetShift(ShiftAxis::East, std::clamp(settings->east, kMinShift, kMaxShift));
}

void WindowCommands::SaveSettings()
{
    if (!SaveDialog2.Execute(dialogs_))
        return;
    const std::string target = ForceExtension(SaveDialog2.FileName(), ".ini");
    if (!MayReplace(SaveDialog2.FileName(), target))
        return;
    view_.AcceptTypedShift(ShiftAxis::North);
    view_.AcceptTypedShift(ShiftAxis::East);
    ShiftSettings settings;
    settings.north = view_.Shift(ShiftAxis::North);
    settings.east = view_.Shift(ShiftAxis::East);
    SaveShiftSettings(target, settings);
}

// The shift from a point as the file has it to where it belongs, found in a
// dialog; accepting it sets both spin controls.
void WindowCommands::ShiftFromPoints()
{
    std::optional<PointShift> shift = dialogs_.AskShiftFromPoints();
    if (!shift)
        return;
    view_.SetShift(ShiftAxis::North, shift->north);
    view_.SetShift(ShiftAxis::East, shift->east);
}

} // namespace orvella
