// The window's seam to everything that waits for a person: the file dialogs,
// the questions, the error box and the information box. The window calls only FormServices;
// the program passes QtFormServices, the real dialogs, and the tests pass a
// fake that answers at once. FileDialog is the part of a dialog that outlives
// one run of it: its file type, its starting folder and the name it offers.
#pragma once

#include <QPoint>
#include <QSize>
#include <QString>

#include <optional>
#include <string>

class QDialog;
class QWidget;

enum class FileDialogKind { Open, Save };

/// Everything a file dialog is opened with. Names are file-system bytes.
struct FileDialogRequest {
    FileDialogKind kind = FileDialogKind::Open;
    QString filter; // one file type, "description (*.ext)"
    std::string directory; // starting folder; empty for the system's choice
    std::string fileName; // name offered; a full name brings its own folder
};

/// The answers to the question asked before a line-mode save that would
/// leave coordinates the any-layout mode moves.
enum class UnmovedAnswer {
    MoveEvery, ///< save in the any-layout mode, for this save only
    SaveAsItIs, ///< save what the line mode made
    Cancel, ///< write nothing
};

class FormServices {
public:
    virtual ~FormServices() = default;
    /// Shows a modal file dialog; the chosen full name, or nullopt when cancelled.
    virtual std::optional<std::string> RunFileDialog(QWidget *parent, const FileDialogRequest &request) = 0;
    /// Asks a modal yes/no question; true for yes.
    virtual bool AskYesNo(QWidget *parent, const QString &title, const QString &question) = 0;
    /// Asks whether to move every coordinate before a save that would leave
    /// some unmoved; moving every one is the default answer.
    virtual UnmovedAnswer AskAboutUnmoved(QWidget *parent, const QString &title, const QString &question) = 0;
    /// Runs a dialog of the window's own modally; true when it was accepted.
    virtual bool RunDialog(QDialog &dialog) = 0;
    /// Shows the modal error box and returns once it is closed.
    virtual void ShowError(QWidget *parent, const QString &title, const QString &text) = 0;
    /// Shows a modal information box with one OK button and returns once it is closed.
    virtual void ShowInformation(QWidget *parent, const QString &title, const QString &text) = 0;
};

/// The real dialogs: Qt's own file dialog, the same on every desktop, and message boxes.
class QtFormServices : public FormServices {
public:
    std::optional<std::string> RunFileDialog(QWidget *parent, const FileDialogRequest &request) override;
    bool AskYesNo(QWidget *parent, const QString &title, const QString &question) override;
    UnmovedAnswer AskAboutUnmoved(QWidget *parent, const QString &title, const QString &question) override;
    bool RunDialog(QDialog &dialog) override;
    void ShowError(QWidget *parent, const QString &title, const QString &text) override;
    void ShowInformation(QWidget *parent, const QString &title, const QString &text) override;
};

/// A file dialog of the window: its settings and what it remembers between runs.
class FileDialog {
public:
    FileDialog(FileDialogKind kind, QString filter);

    void SetFilter(QString filter) { request_.filter = std::move(filter); }
    void SetInitialDir(std::string directory) { request_.directory = std::move(directory); }
    void SetFileName(std::string fileName) { request_.fileName = std::move(fileName); }
    /// The name last accepted (or set); offered again the next time.
    const std::string &FileName() const { return request_.fileName; }

    /// Runs the dialog; true when a name was chosen, which is then kept.
    /// A cancelled dialog keeps the name it had.
    bool Execute(FormServices &services, QWidget *parent);

private:
    FileDialogRequest request_;
};

/// Where a dialog of `size` goes: centred across the screen of the active
/// window (or of `parent`), with a third of the spare height above it.
QPoint DialogPosition(QWidget *parent, QSize size);
