// The real dialogs of the Qt window: Qt's own file dialog, the same on every
// desktop, the message boxes and the two-point dialog, all modal over the
// window they are given. The commands reach them only through WindowDialogs,
// so that the tests answer them with a fake instead.
#pragma once

#include "WindowView.h"

#include <QPoint>
#include <QPointer>
#include <QSize>

class QWidget;

class QtFormServices : public orvella::WindowDialogs {
public:
    /// The window the dialogs are modal over; none until the window exists.
    void SetParent(QWidget *parent) { parent_ = parent; }

    std::optional<std::string> RunFileDialog(const orvella::FileDialogRequest &request) override;
    std::vector<std::string> RunOpenFilesDialog(const orvella::FileDialogRequest &request) override;
    std::optional<std::string> RunFolderDialog(const std::string &directory) override;
    bool AskYesNo(const std::string &title, const std::string &question) override;
    orvella::UnmovedAnswer AskAboutUnmoved(const std::string &title, const std::string &question) override;
    std::optional<orvella::PointShift> AskShiftFromPoints() override;
    void ShowError(const std::string &title, const std::string &text) override;
    void ShowInformation(const std::string &title, const std::string &text) override;

private:
    QPointer<QWidget> parent_;
};

/// Where a dialog of `size` goes: centred across the screen of the active
/// window (or of `parent`), with a third of the spare height above it.
QPoint DialogPosition(QWidget *parent, QSize size);
