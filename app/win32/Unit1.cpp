#include "Unit1.h"

#include "FormFont.h"
#include "Resources.h"
#include "WindowFacts.h"
#include "platform/WindowsNames.h"

#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>
#include <vector>

using namespace orvella;

namespace {

constexpr const wchar_t *kCaption = L"Brisquet Orvella Ver0.1";
using window::kClientHeight;
using window::kClientWidth;
using window::kEmptyLabelWidth;
using window::kHintShowDelayMs;
using window::kHintShowTimeMs;
constexpr int kLabelHeight = 15;
// A fixed frame with the system menu and the close button alone.
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;

enum ControlId : int {
    kButtonLoad = 1001,
    kButtonSave,
    kEditIdo,
    kEditKdo,
    kUpDownIdo,
    kUpDownKdo,
    kLabel1,
    kLabel2,
    kLabel3,
    kLabel4,
    kLabelSrcFn,
    kN2 = 2002,
    kN3,
    kN4,
    kN5,
    kN6,
};

// Where each control stands at 96 pixels per inch: left, top, width, height.
// A label's size is the least it takes: it grows to its text.
struct ControlPlace {
    int id;
    int left, top, width, height;
    bool label;
};
constexpr ControlPlace kPlaces[] = {
    { kButtonLoad, 24, 16, 75, 25, false },
    { kButtonSave, 24, 48, 75, 25, false },
    { kLabelSrcFn, 112, 22, kEmptyLabelWidth, kLabelHeight, true },
    { kLabel1, 16, 90, 105, kLabelHeight, true },
    { kEditIdo, 136, 88, 57, 23, false },
    { kUpDownIdo, 193, 88, 16, 23, false },
    { kLabel3, 216, 90, 162, kLabelHeight, true },
    { kLabel2, 16, 122, 105, kLabelHeight, true },
    { kEditKdo, 136, 120, 57, 23, false },
    { kUpDownKdo, 193, 120, 16, 23, false },
    { kLabel4, 216, 122, 162, kLabelHeight, true },
};

HMENU CreateMainMenu(HMENU &settings)
{
    settings = CreatePopupMenu();
    AppendMenuW(settings, MF_STRING, kN2, L"開く(&O)");
    AppendMenuW(settings, MF_STRING, kN3, L"名前を付けて保存(&A)");
    AppendMenuW(settings, MF_STRING, kN5, L"2点から移動量を求める(&P)...");
    AppendMenuW(settings, MF_STRING, kN6, L"複数のファイルを補正...");
    AppendMenuW(settings, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(settings, MF_STRING | MF_UNCHECKED, kN4, L"形式を問わず全座標を移動(&L)");
    HMENU bar = CreateMenu();
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(settings), L"設定");
    return bar;
}

HICON LoadProgramIcon(int size)
{
    return static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_ORVELLA), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

} // namespace

TFormMain::TFormMain()
    : commands_(*this, dialogs_)
{
}

TFormMain::~TFormMain()
{
    if (font_)
        DeleteObject(font_);
}

bool TFormMain::Create()
{
    MainMenu1 = CreateMainMenu(N1);
    return BaseWindow::Create(kCaption, kWindowStyle, 0, MainMenu1, LoadProgramIcon(GetSystemMetrics(SM_CXICON)),
        LoadProgramIcon(GetSystemMetrics(SM_CXSMICON)));
}

LRESULT TFormMain::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        return OnCreate();
    case WM_COMMAND:
        return OnCommand(wParam, lParam);
    case WM_NOTIFY:
        return OnNotify(*reinterpret_cast<const NMHDR *>(lParam));
    case WM_ACTIVATE:
        return OnActivate(wParam);
    case WM_SETCURSOR:
        return OnSetCursor(wParam, lParam);
    case WM_DPICHANGED:
        return OnDpiChanged(wParam, *reinterpret_cast<const RECT *>(lParam));
    case WM_DROPFILES:
        return OnDropFiles(reinterpret_cast<HDROP>(wParam));
    case WM_DESTROY:
        return OnDestroy();
    }
    return DefWindowProcW(hwnd_, message, wParam, lParam);
}

LRESULT TFormMain::OnCreate()
{
    dpi_ = static_cast<int>(GetDpiForWindow(hwnd_));
    font_ = CreateFormFont(dpi_);
    CreateControls();
    SetUpShiftControls();
    SetUpHints();
    SetFontOfChildren(hwnd_, font_);
    LayOut();
    PlaceOnScreen();
    dialogs_.SetOwner(hwnd_, font_);
    FormCreate(hwnd_);
    DragAcceptFiles(hwnd_, TRUE);
    SetFocus(ButtonLoad);
    return 0;
}

// The controls in their tab order (the order of creation), the labels after them.
void TFormMain::CreateControls()
{
    const DWORD button = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
    const DWORD edit = WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL;
    // The up-down pairs are reached by the mouse and the arrow keys alone, never by Tab.
    // They group thousands in the box as the user's settings do, which is
    // the control's default unless UDS_NOTHOUSANDS is given.
    const DWORD upDown = WS_CHILD | WS_VISIBLE | UDS_SETBUDDYINT | UDS_ARROWKEYS;
    // Labels show their text literally ("&" included), on one line.
    const DWORD label = WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX;
    ButtonLoad = AddControl(WC_BUTTONW, L"開く", button, 0, kButtonLoad);
    ButtonSave = AddControl(WC_BUTTONW, L"保存", button, 0, kButtonSave);
    EditIdo = AddControl(WC_EDITW, L"0", edit, WS_EX_CLIENTEDGE, kEditIdo);
    EditKdo = AddControl(WC_EDITW, L"0", edit, WS_EX_CLIENTEDGE, kEditKdo);
    UpDownIdo = AddControl(UPDOWN_CLASSW, nullptr, upDown, 0, kUpDownIdo);
    UpDownKdo = AddControl(UPDOWN_CLASSW, nullptr, upDown, 0, kUpDownKdo);
    LabelSrcFn = AddControl(WC_STATICW, L"", label, 0, kLabelSrcFn);
    Label1 = AddControl(WC_STATICW, L"緯度方向移動量", label, 0, kLabel1);
    Label3 = AddControl(WC_STATICW, L"北：＋、南：－ ×10センチ", label, 0, kLabel3);
    Label2 = AddControl(WC_STATICW, L"経度方向移動量", label, 0, kLabel2);
    Label4 = AddControl(WC_STATICW, L"東：＋、西：－ ×10センチ", label, 0, kLabel4);
}

HWND TFormMain::AddControl(const wchar_t *kind, const wchar_t *text, DWORD style, DWORD exStyle, int id)
{
    return CreateWindowExW(exStyle, kind, text, style, 0, 0, 0, 0, hwnd_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

void TFormMain::SetUpShiftControls()
{
    spinIdo_.Attach(EditIdo, UpDownIdo, kMinShift, kMaxShift);
    spinKdo_.Attach(EditKdo, UpDownKdo, kMinShift, kMaxShift);
}

void TFormMain::SetUpHints()
{
    hints_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0, 0,
        0, hwnd_, nullptr, GetModuleHandleW(nullptr), nullptr);
    struct Hint {
        HWND button;
        const wchar_t *text;
    };
    for (const Hint &hint :
        { Hint { ButtonLoad, L"kmlファイルを開く" }, Hint { ButtonSave, L"補正後のkmlファイル保存" } }) {
        TTTOOLINFOW tool {};
        tool.cbSize = sizeof tool;
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = hwnd_;
        tool.uId = reinterpret_cast<UINT_PTR>(hint.button);
        tool.lpszText = const_cast<wchar_t *>(hint.text);
        SendMessageW(hints_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    SendMessageW(hints_, TTM_SETDELAYTIME, TTDT_INITIAL, kHintShowDelayMs);
    SendMessageW(hints_, TTM_SETDELAYTIME, TTDT_AUTOPOP, kHintShowTimeMs);
}

int TFormMain::Scale(int pixels) const
{
    return MulDiv(pixels, dpi_, USER_DEFAULT_SCREEN_DPI);
}

// Every control at its place for the monitor's pixels per inch.
void TFormMain::LayOut()
{
    for (const ControlPlace &place : kPlaces) {
        HWND control = GetDlgItem(hwnd_, place.id);
        SetWindowPos(control, nullptr, Scale(place.left), Scale(place.top), Scale(place.width), Scale(place.height),
            SWP_NOZORDER | SWP_NOACTIVATE);
        if (place.label)
            FitLabel(control, place.width, place.height);
    }
}

// The fixed client area below the menu bar, centred on the screen.
void TFormMain::PlaceOnScreen()
{
    RECT frame { 0, 0, Scale(kClientWidth), Scale(kClientHeight) };
    AdjustWindowRectExForDpi(&frame, kWindowStyle, TRUE, 0, static_cast<UINT>(dpi_));
    SIZE size { frame.right - frame.left, frame.bottom - frame.top };
    MONITORINFO monitor { sizeof monitor, {}, {}, 0 };
    GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT &area = monitor.rcWork;
    SetWindowPos(hwnd_, nullptr, area.left + (area.right - area.left - size.cx) / 2,
        area.top + (area.bottom - area.top - size.cy) / 2, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

// A label is as wide as its text, at least as its place says (the file-name
// label is 5 pixels wide when empty); the window's edge cuts it off. Its
// height is its place's: a font put in for the one the window names may
// have a taller cell, which would push the label a pixel past its place.
void TFormMain::FitLabel(HWND label, int width, int height)
{
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(label)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(label, text.data(), static_cast<int>(text.size()))));
    SIZE extent {};
    HDC dc = GetDC(label);
    HGDIOBJ old = SelectObject(dc, font_);
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    SetWindowPos(label, nullptr, 0, 0, std::max<int>(Scale(width), extent.cx), Scale(height),
        SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(label, nullptr, TRUE);
}

LRESULT TFormMain::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // A command's dialog takes the focus before this window hears that it
    // is left; the control to give it back to is known now.
    RememberFocus();
    auto sender = reinterpret_cast<HWND>(lParam);
    switch (LOWORD(wParam)) {
    case kButtonLoad:
        if (HIWORD(wParam) == BN_CLICKED)
            ButtonLoadClick(sender);
        return 0;
    case kButtonSave:
        if (HIWORD(wParam) == BN_CLICKED)
            ButtonSaveClick(sender);
        return 0;
    case kN2:
        N2Click(sender);
        return 0;
    case kN3:
        N3Click(sender);
        return 0;
    case kN4:
        N4Click(sender);
        return 0;
    case kN5:
        N5Click(sender);
        return 0;
    case kN6:
        N6Click(sender);
        return 0;
    }
    return DefWindowProcW(hwnd_, WM_COMMAND, wParam, lParam);
}

// A step of either up-down pair is taken from what its box stands for.
LRESULT TFormMain::OnNotify(const NMHDR &header)
{
    if (header.code == UDN_DELTAPOS) {
        const auto &step = reinterpret_cast<const NMUPDOWN &>(header);
        if (header.hwndFrom == UpDownIdo)
            return spinIdo_.Step(step);
        if (header.hwndFrom == UpDownKdo)
            return spinKdo_.Step(step);
    }
    return 0;
}

// The focus goes back to the control that had it when the window was left.
LRESULT TFormMain::OnActivate(WPARAM wParam)
{
    if (LOWORD(wParam) == WA_INACTIVE)
        RememberFocus();
    else
        SetFocus(focused_ ? focused_ : ButtonLoad);
    return 0;
}

void TFormMain::RememberFocus()
{
    HWND focus = GetFocus();
    if (focus && IsChild(hwnd_, focus))
        focused_ = focus;
}

LRESULT TFormMain::OnSetCursor(WPARAM wParam, LPARAM lParam)
{
    if (progress_.Busy()) {
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
    }
    return DefWindowProcW(hwnd_, WM_SETCURSOR, wParam, lParam);
}

// Moved to a monitor of another density: the font and every place are scaled
// again; the system's suggested frame gives the place.
LRESULT TFormMain::OnDpiChanged(WPARAM wParam, const RECT &suggested)
{
    dpi_ = HIWORD(wParam);
    HFONT old = font_;
    font_ = CreateFormFont(dpi_);
    SetFontOfChildren(hwnd_, font_);
    SendMessageW(hints_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    dialogs_.SetOwner(hwnd_, font_);
    DeleteObject(old);
    LayOut();
    RECT frame { 0, 0, Scale(kClientWidth), Scale(kClientHeight) };
    AdjustWindowRectExForDpi(&frame, kWindowStyle, TRUE, 0, static_cast<UINT>(dpi_));
    SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, frame.right - frame.left, frame.bottom - frame.top,
        SWP_NOZORDER | SWP_NOACTIVATE);
    return 0;
}

// Files dropped from Explorer. The window takes them only while it waits
// for the user: while a command runs, its dialog or progress box has
// disabled the window.
LRESULT TFormMain::OnDropFiles(HDROP drop)
{
    std::vector<std::string> names;
    UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        std::wstring name(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
        name.resize(DragQueryFileW(drop, i, name.data(), static_cast<UINT>(name.size())));
        names.push_back(Utf8(name));
    }
    DragFinish(drop);
    if (IsWindowEnabled(hwnd_) && !progress_.Busy() && !names.empty()) {
        RememberFocus();
        FormDropFiles(names);
    }
    return 0;
}

LRESULT TFormMain::OnDestroy()
{
    FormDestroy(hwnd_);
    PostQuitMessage(0);
    return 0;
}

void TFormMain::FormCreate(HWND)
{
    commands_.FormCreate();
}

void TFormMain::FormDestroy(HWND)
{
    commands_.FormDestroy();
}

void TFormMain::ButtonLoadClick(HWND)
{
    commands_.ButtonLoadClick();
}

void TFormMain::ButtonSaveClick(HWND)
{
    commands_.ButtonSaveClick();
}

void TFormMain::N2Click(HWND)
{
    commands_.N2Click();
}

void TFormMain::N3Click(HWND)
{
    commands_.N3Click();
}

// The menu item that moves coordinates in any layout is a check box.
void TFormMain::N4Click(HWND)
{
    CheckMenuItem(N1, kN4, MF_BYCOMMAND | (AnyLayoutChecked() ? MF_UNCHECKED : MF_CHECKED));
}

void TFormMain::N5Click(HWND)
{
    commands_.N5Click();
}

void TFormMain::N6Click(HWND)
{
    commands_.N6Click();
}

void TFormMain::FormDropFiles(const std::vector<std::string> &names)
{
    commands_.FormDropFiles(names);
}

SpinControl &TFormMain::Spin(ShiftAxis axis)
{
    return axis == ShiftAxis::North ? spinIdo_ : spinKdo_;
}

const SpinControl &TFormMain::Spin(ShiftAxis axis) const
{
    return axis == ShiftAxis::North ? spinIdo_ : spinKdo_;
}

ShiftAmount TFormMain::Shift(ShiftAxis axis) const
{
    return Spin(axis).Value();
}

void TFormMain::AcceptTypedShift(ShiftAxis axis)
{
    Spin(axis).SetValue(Spin(axis).Value());
}

void TFormMain::SetShift(ShiftAxis axis, ShiftAmount value)
{
    Spin(axis).SetValue(value);
}

void TFormMain::SetSourceName(const std::string &name)
{
    SetWindowTextW(LabelSrcFn, Utf16(name).c_str());
    FitLabel(LabelSrcFn, kEmptyLabelWidth, kLabelHeight);
}

bool TFormMain::AnyLayoutChecked() const
{
    return (GetMenuState(N1, kN4, MF_BYCOMMAND) & MF_CHECKED) != 0;
}

void TFormMain::StartProgress(const std::string &label)
{
    progress_.Start(hwnd_, font_, Utf16(commands_.ApplicationTitleText()), Utf16(label));
}

void TFormMain::UpdateProgress(std::uint64_t done, std::uint64_t total)
{
    progress_.Update(done, total);
}

void TFormMain::FinishProgress()
{
    progress_.Finish();
}

void TFormMain::StartCancellableProgress(const std::string &label)
{
    progress_.StartCancellable(hwnd_, font_, Utf16(commands_.ApplicationTitleText()), Utf16(label));
}

void TFormMain::SetProgressLabel(const std::string &label)
{
    progress_.SetLabel(Utf16(label));
}

bool TFormMain::ProgressCancelled()
{
    return progress_.Cancelled();
}

std::string TFormMain::ProgramFile() const
{
    // The path may be longer than MAX_PATH; the buffer grows until it fits.
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size())
            return Utf8(std::wstring_view(path.data(), length));
        path.resize(path.size() * 2);
    }
}

std::string TFormMain::HomeFolder() const
{
    PWSTR profile = nullptr;
    std::string folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &profile)))
        folder = Utf8(profile);
    CoTaskMemFree(profile);
    if (!folder.empty() && !folder.ends_with('\\'))
        folder += '\\';
    return folder;
}
