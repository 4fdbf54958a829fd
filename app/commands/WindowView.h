// What the window's commands need from a window, whatever toolkit draws it.
// The commands (WindowCommands) hold the document, the dialogs' memory and
// every step of opening, correcting and saving; a window only shows and asks.
// WindowDialogs is everything that waits for a person (file dialogs,
// questions, message boxes, the two-point dialog), kept apart so that the
// tests answer it at once while a real window draws the rest. WindowView is
// the window's own controls and facts: the two amounts, the file-name label,
// the any-layout menu item, the progress of long work.
//
// Texts are UTF-8. File names are the system's bytes, as the core takes them
// (on Linux the file system's bytes, on Windows UTF-8). The calls come on the
// window's one thread, from inside a handler.
#pragma once

#include "rules/ShiftCoordinates.h"
#include "rules/ShiftFromPoints.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvella {

enum class FileDialogKind { Open, Save };

/// Everything a file dialog is opened with.
struct FileDialogRequest {
    FileDialogKind kind = FileDialogKind::Open;
    std::string filter; ///< one file type, "description (*.ext)" or "description (*.ext1 *.ext2)"
    std::string directory; ///< starting folder; empty for the system's choice
    std::string fileName; ///< name offered; a full name brings its own folder
};

/// The answers to the question asked before a line-mode save that would
/// leave coordinates the any-layout mode moves.
enum class UnmovedAnswer {
    MoveEvery, ///< save in the any-layout mode, for this save only (the default answer)
    SaveAsItIs, ///< save what the line mode made
    Cancel, ///< write nothing
};

/// Everything that waits for a person; each call is modal and returns once it is answered.
class WindowDialogs {
public:
    virtual ~WindowDialogs() = default;
    /// Shows a file dialog; the chosen full name, or nullopt when cancelled. A
    /// save dialog asks itself before accepting the name of an existing file;
    /// neither adds an extension.
    virtual std::optional<std::string> RunFileDialog(const FileDialogRequest &request) = 0;
    /// Shows an open dialog in which several files can be chosen; their full
    /// names, none when cancelled.
    virtual std::vector<std::string> RunOpenFilesDialog(const FileDialogRequest &request) = 0;
    /// Shows the dialog that chooses a folder, starting in `directory`; the
    /// chosen folder, or nullopt when cancelled.
    virtual std::optional<std::string> RunFolderDialog(const std::string &directory) = 0;
    /// Asks a yes/no question; true for yes. No is the default answer: the
    /// question is asked before something that cannot be undone.
    virtual bool AskYesNo(const std::string &title, const std::string &question) = 0;
    /// Asks whether to move every coordinate before a save that would leave some unmoved.
    virtual UnmovedAnswer AskAboutUnmoved(const std::string &title, const std::string &question) = 0;
    /// Runs the dialog that finds the shift from two points; the shift when it was accepted with one.
    virtual std::optional<PointShift> AskShiftFromPoints() = 0;
    /// Shows the error box (the error icon, one OK button).
    virtual void ShowError(const std::string &title, const std::string &text) = 0;
    /// Shows the information box (one OK button).
    virtual void ShowInformation(const std::string &title, const std::string &text) = 0;
};

/// Which of the two spin controls.
enum class ShiftAxis { North, East };

/// The window's controls and what the window knows of the program.
class WindowView {
public:
    virtual ~WindowView() = default;

    /// The amount the spin control stands for, its typed text included
    /// (ReadShiftText); the control is left as it is.
    virtual ShiftAmount Shift(ShiftAxis axis) const = 0;
    /// Makes the spin control show the amount it stands for, in place of typed text.
    virtual void AcceptTypedShift(ShiftAxis axis) = 0;
    /// Sets the spin control to `value`, which lies within kMinShift to kMaxShift, and shows it.
    virtual void SetShift(ShiftAxis axis, ShiftAmount value) = 0;

    /// Shows the loaded document's name (no folder) in the file-name label.
    virtual void SetSourceName(const std::string &name) = 0;
    /// Whether the menu item that moves coordinates in any layout is checked.
    virtual bool AnyLayoutChecked() const = 0;

    /// Long work begins: the busy cursor, and a progress box with `label` if
    /// the work lasts. Every start is followed by one finish, also when the
    /// work throws, and before any box of WindowDialogs is shown.
    virtual void StartProgress(const std::string &label) = 0;
    /// How far the work has come; `total` may be 0 (nothing to do).
    virtual void UpdateProgress(std::uint64_t done, std::uint64_t total) = 0;
    /// The work has ended: the box and the busy cursor go.
    virtual void FinishProgress() = 0;
    /// Long work of several steps that the user may stop between two of
    /// them: as StartProgress, with a cancel button in the box.
    virtual void StartCancellableProgress(const std::string &label) = 0;
    /// Replaces the label of the progress box (the step the work is at).
    virtual void SetProgressLabel(const std::string &label) = 0;
    /// Whether the user has asked to stop the work StartCancellableProgress began.
    virtual bool ProgressCancelled() = 0;

    /// The full name of the running program file (for the application title and the settings folder).
    virtual std::string ProgramFile() const = 0;
    /// The user's home folder (where settings go when the program's folder is not writable).
    virtual std::string HomeFolder() const = 0;
};

} // namespace orvella
