// The main window: two buttons that open a KML document or a KMZ archive and
// save its shifted copy, two spin controls holding the north and east shifts,
// and a menu that saves and loads those shifts, finds them from two points and
// chooses how coordinates are found. The window only draws and asks: each
// handler forwards to the commands (WindowCommands), which call back through
// the WindowView this window is; dialogs and message boxes go through the
// WindowDialogs it is given.
#pragma once

#include "HintTimer.h"
#include "WindowCommands.h"
#include "WorkProgress.h"
#include "ui_Unit1.h"

#include <QMainWindow>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class UpDown;

class TFormMain : public QMainWindow, public orvella::WindowView {
    Q_OBJECT

public:
    explicit TFormMain(orvella::WindowDialogs &dialogs, QWidget *parent = nullptr);
    ~TFormMain() override;

    // What the commands ask of the window.
    orvella::ShiftAmount Shift(orvella::ShiftAxis axis) const override;
    void AcceptTypedShift(orvella::ShiftAxis axis) override;
    void SetShift(orvella::ShiftAxis axis, orvella::ShiftAmount value) override;
    void SetSourceName(const std::string &name) override;
    bool AnyLayoutChecked() const override;
    void StartProgress(const std::string &label) override;
    void UpdateProgress(std::uint64_t done, std::uint64_t total) override;
    void FinishProgress() override;
    void StartCancellableProgress(const std::string &label) override;
    void SetProgressLabel(const std::string &label) override;
    bool ProgressCancelled() override;
    std::string ProgramFile() const override;
    std::string HomeFolder() const override;

    // Public for the tests, which work the window through its controls as a
    // user does: they click its buttons and menu items, type into its boxes
    // and read what its labels show.
    Ui::TFormMain ui;
    /// The commands and the document they hold.
    orvella::WindowCommands Commands;

    void ButtonLoadClick(QObject *sender);
    void FormCreate(QObject *sender);
    void FormDestroy(QObject *sender);
    void ButtonSaveClick(QObject *sender);
    void N2Click(QObject *sender);
    void N3Click(QObject *sender);
    void N5Click(QObject *sender);
    void N6Click(QObject *sender);
    void FormDropFiles(const std::vector<std::string> &names);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // The constructor's setup steps, in the order it takes them.
    void SetUpLook();
    void SetUpShiftControls();
    void SetUpHints();
    void PlaceOnScreen();
    void ConnectCommands();
    template <typename Sender, typename Signal>
    void Bind(Sender *sender, Signal signal, void (TFormMain::*handler)(QObject *));
    UpDown &SpinControl(orvella::ShiftAxis axis) const;

    HintTimer hints_;
    std::optional<WorkProgress> progress_; // while long work runs
};

/// The window's font at the size its layout is drawn for; the Windows font
/// it names is mapped to the Japanese fonts a Linux desktop has.
QFont FormFont();
/// The title of every box: the program's name.
QString ApplicationTitleText();
