// The window's commands: open a document and save its shifted copy, save and
// load the two amounts, find them from two points. Each handler is a short
// sequence over the core that asks and shows through the view; a failure is
// reported once, in the error box with the application title, after the
// command has unwound. Both windows (Qt and Win32) forward their handlers here.
#pragma once

#include "Correction.h"
#include "WindowView.h"
#include "lines/LineList.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvella {

/// A file dialog of the window: its settings and what it remembers between runs.
class FileDialog {
public:
    FileDialog(FileDialogKind kind, std::string filter);

    void SetFilter(std::string filter) { request_.filter = std::move(filter); }
    void SetInitialDir(std::string directory) { request_.directory = std::move(directory); }
    void SetFileName(std::string fileName) { request_.fileName = std::move(fileName); }
    /// The name last accepted (or set); offered again the next time.
    const std::string &FileName() const { return request_.fileName; }
    const FileDialogRequest &Request() const { return request_; }

    /// Runs the dialog; true when a name was chosen, which is then kept.
    /// A cancelled dialog keeps the name it had.
    bool Execute(WindowDialogs &dialogs);

private:
    FileDialogRequest request_;
};

class WindowCommands {
public:
    WindowCommands(WindowView &view, WindowDialogs &dialogs);
    WindowCommands(const WindowCommands &) = delete;
    WindowCommands &operator=(const WindowCommands &) = delete;

    // The handlers, named as the window class names them. Each reports its
    // own failure; none throws.
    void FormCreate();
    void FormDestroy();
    void ButtonLoadClick();
    void ButtonSaveClick();
    void N2Click(); ///< load the amounts from a settings file
    void N3Click(); ///< save the amounts to a settings file
    void N5Click(); ///< find the amounts from two points
    void N6Click(); ///< correct several files into a folder
    /// Files dropped on the window: one opens as the open button opens it;
    /// several are corrected into a folder as N6Click corrects them.
    void FormDropFiles(const std::vector<std::string> &names);

    /// The title of every box: the program's name.
    std::string ApplicationTitleText() const;

    // The state the window's commands share, public for the tests.
    FileDialog OpenDialog1;
    FileDialog SaveDialog1;
    FileDialog OpenDialog2;
    FileDialog SaveDialog2;
    std::unique_ptr<LineList> SrcLines;
    std::unique_ptr<LineList> DstLines;
    /// The loaded KMZ archive, whole; empty when the document is a KML file, which SrcLines holds.
    FileBytes SrcArchive;
    std::string ExeDir;

private:
    template <typename Command> void RunCommand(Command command);
    void Load();
    void LoadDocument(const std::string &name);
    void CorrectMany();
    void CorrectFiles(const std::vector<std::string> &names);
    void Save();
    void LoadSettings();
    void SaveSettings();
    void ShiftFromPoints();

    bool MayReplace(const std::string &chosen, const std::string &target);
    void PointSaveDialogAt(const std::string &name);
    void ForgetDocument();
    std::optional<std::string> ChooseExistingFile(FileDialog &dialog);
    CorrectedDocument Correct(CorrectionMode mode, ShiftAmount north, ShiftAmount east);
    bool SettleUnmoved(CorrectedDocument &corrected, CorrectionMode &mode, ShiftAmount north, ShiftAmount east);

    WindowView &view_;
    WindowDialogs &dialogs_;
    std::string sourceName_; // the loaded document's file, for the texts that name it
};

} // namespace orvella
