// Everything of the Win32 window that waits for a person: the system's
// common file dialogs, its message boxes, the task dialog that asks about
// unmoved coordinates, and the two-point dialog. Each is modal over the
// main window.
#pragma once

#include "WindowView.h"

#include <windows.h>

class SystemDialogs : public orvella::WindowDialogs {
public:
    /// The window the dialogs belong to; set once it exists.
    void SetOwner(HWND owner, HFONT font)
    {
        owner_ = owner;
        font_ = font;
    }

    std::optional<std::string> RunFileDialog(const orvella::FileDialogRequest &request) override;
    std::vector<std::string> RunOpenFilesDialog(const orvella::FileDialogRequest &request) override;
    std::optional<std::string> RunFolderDialog(const std::string &directory) override;
    bool AskYesNo(const std::string &title, const std::string &question) override;
    orvella::UnmovedAnswer AskAboutUnmoved(const std::string &title, const std::string &question) override;
    std::optional<orvella::PointShift> AskShiftFromPoints() override;
    void ShowError(const std::string &title, const std::string &text) override;
    void ShowInformation(const std::string &title, const std::string &text) override;

private:
    HWND owner_ = nullptr;
    HFONT font_ = nullptr;
};

/// Where a window of `size` goes: centred across the monitor of the active
/// window (or of `owner`), with a third of the spare height above it.
POINT DialogPosition(HWND owner, SIZE size);
/// Moves `dialog`, once it has its size, to where DialogPosition puts it over
/// `owner`, keeping its size and its place in the z-order; `flags` are
/// SetWindowPos's others (a box about to be shown may take the activation).
void PlaceDialog(HWND dialog, HWND owner, UINT flags = SWP_NOACTIVATE);
