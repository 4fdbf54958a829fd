// The main window on Windows: two buttons that open a KML document or a KMZ
// archive and save its shifted copy, two spin controls holding the north and
// east shifts, and the 設定 menu. It is a thin view: each handler forwards to
// the window's commands (WindowCommands), which call back for the amounts,
// the file-name label, the menu item and the progress.
#pragma once

#include "BaseWindow.h"
#include "SpinControl.h"
#include "SystemDialogs.h"
#include "WindowCommands.h"
#include "WorkProgress.h"

#include <shellapi.h>

#include <string>
#include <vector>

class TFormMain : public BaseWindow<TFormMain>, public orvella::WindowView {
public:
    static constexpr const wchar_t *kClassName = L"OrvellaFormMain";

    TFormMain();
    ~TFormMain() override;

    /// Creates the window, centred on the screen; false when the system refuses.
    bool Create();
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    // The window's controls, named as the window class names them.
    HWND ButtonLoad = nullptr;
    HWND ButtonSave = nullptr;
    HWND Label1 = nullptr;
    HWND EditIdo = nullptr;
    HWND Label2 = nullptr;
    HWND EditKdo = nullptr;
    HWND UpDownIdo = nullptr;
    HWND UpDownKdo = nullptr;
    HWND Label3 = nullptr;
    HWND Label4 = nullptr;
    HWND LabelSrcFn = nullptr;
    HMENU MainMenu1 = nullptr;
    HMENU N1 = nullptr;

    void ButtonLoadClick(HWND sender);
    void FormCreate(HWND sender);
    void FormDestroy(HWND sender);
    void ButtonSaveClick(HWND sender);
    void N2Click(HWND sender);
    void N3Click(HWND sender);
    void N4Click(HWND sender);
    void N5Click(HWND sender);
    void N6Click(HWND sender);
    void FormDropFiles(const std::vector<std::string> &names);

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

private:
    // One handler per message.
    LRESULT OnCreate();
    LRESULT OnCommand(WPARAM wParam, LPARAM lParam);
    LRESULT OnNotify(const NMHDR &header);
    LRESULT OnActivate(WPARAM wParam);
    LRESULT OnSetCursor(WPARAM wParam, LPARAM lParam);
    LRESULT OnDpiChanged(WPARAM wParam, const RECT &suggested);
    LRESULT OnDropFiles(HDROP drop);
    LRESULT OnDestroy();

    // OnCreate's steps, in the order it takes them.
    void CreateControls();
    void SetUpShiftControls();
    void SetUpHints();
    void LayOut();
    void PlaceOnScreen();

    void RememberFocus();
    HWND AddControl(const wchar_t *kind, const wchar_t *text, DWORD style, DWORD exStyle, int id);
    int Scale(int pixels) const;
    void FitLabel(HWND label, int width, int height);
    SpinControl &Spin(orvella::ShiftAxis axis);
    const SpinControl &Spin(orvella::ShiftAxis axis) const;

    SystemDialogs dialogs_;
    orvella::WindowCommands commands_;
    SpinControl spinIdo_;
    SpinControl spinKdo_;
    WorkProgress progress_;
    HWND hints_ = nullptr;
    HFONT font_ = nullptr;
    int dpi_ = USER_DEFAULT_SCREEN_DPI;
    HWND focused_ = nullptr; // the control that had the focus when the window was last left
};
