// The main window: two buttons that open a KML document or a KMZ archive and
// save its shifted copy, two spin controls holding the north and east shifts, and a menu that
// saves and loads those shifts and chooses how coordinates are found. Each command is a short sequence of steps
// that calls the core; dialogs and the error box go through FormServices.
#pragma once

#include "DocumentCorrection.h"
#include "FormServices.h"
#include "HintTimer.h"
#include "LineList.h"
#include "ShiftCoordinates.h"
#include "ui_Unit1.h"

#include <QMainWindow>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class TFormMain : public QMainWindow {
    Q_OBJECT

public:
    explicit TFormMain(FormServices &services, QWidget *parent = nullptr);
    ~TFormMain() override;

    /// The shifts the spin controls stand for, typed text included; the
    /// controls are left as they are.
    orvella::ShiftAmount NorthShift() const;
    orvella::ShiftAmount EastShift() const;
    /// Makes both spin controls show the shifts they stand for, in place of typed text.
    void AcceptTypedShifts();
    /// Sets a shift; the spin control holds it within its range.
    void SetNorthShift(orvella::ShiftAmount value);
    void SetEastShift(orvella::ShiftAmount value);

    // Public for the tests, which work the window through its controls as a
    // user does: they click its buttons and menu items, type into its boxes
    // and read what its labels show.
    Ui::TFormMain ui;

    FileDialog OpenDialog1;
    FileDialog SaveDialog1;
    FileDialog OpenDialog2;
    FileDialog SaveDialog2;

    std::unique_ptr<orvella::LineList> SrcLines;
    std::unique_ptr<orvella::LineList> DstLines;
    /// The loaded KMZ archive, whole; empty when the document is a KML file,
    /// which SrcLines holds.
    orvella::FileBytes SrcArchive;
    std::string ExeDir;

    void ButtonLoadClick(QObject *sender);
    void FormCreate(QObject *sender);
    void FormDestroy(QObject *sender);
    void ButtonSaveClick(QObject *sender);
    void N2Click(QObject *sender);
    void N3Click(QObject *sender);
    void N5Click(QObject *sender);

private:
    // The constructor's setup steps, in the order it takes them.
    void SetUpLook();
    void SetUpShiftControls();
    void SetUpHints();
    void PlaceOnScreen();
    void ConnectCommands();
    template <typename Sender, typename Signal>
    void Bind(Sender *sender, Signal signal, void (TFormMain::*handler)(QObject *));
    void RunCommand(const std::function<void()> &command);
    bool MayReplace(const std::string &chosen, const std::string &target);
    void SetSourceName(const std::string &name);
    void PointSaveDialogAt(const std::string &name);
    void ForgetDocument();
    orvella::CorrectedDocument Correct(
        orvella::CorrectionMode mode, orvella::ShiftAmount north, orvella::ShiftAmount east);
    bool SettleUnmoved(orvella::CorrectedDocument &corrected, orvella::CorrectionMode &mode, orvella::ShiftAmount north,
        orvella::ShiftAmount east);
    std::optional<std::string> ChooseExistingFile(FileDialog &dialog);

    FormServices &services_;
    HintTimer hints_;
    std::string sourceName_; // the loaded document's file, for the texts that name it
};

/// The window's font at the size its layout is drawn for; the Windows font
/// it names is mapped to the Japanese fonts a Linux desktop has.
QFont FormFont();
/// The title of the error box and the question box: the program's name.
QString ApplicationTitleText();
