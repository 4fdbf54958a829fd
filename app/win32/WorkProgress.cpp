#include "WorkProgress.h"

#include "FormFont.h"
#include "Resources.h"
#include "SystemDialogs.h"

#include <commctrl.h>

#include <algorithm>

namespace {

constexpr int kSteps = orvella::window::kProgressSteps;
// Drawing between reports costs time the work could use; a few times a second is enough to see it move.
constexpr ULONGLONG kDrawEveryMs = 50;

} // namespace

// The cancel button (or Esc) of a batch's box is heard at once and greyed;
// the work stops once the step under way has ended.
INT_PTR CALLBACK ProgressProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(box, DWLP_USER, lParam);
        return TRUE;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
        auto *progress = reinterpret_cast<WorkProgress *>(GetWindowLongPtrW(box, DWLP_USER));
        if (progress)
            progress->cancelled_ = true;
        EnableWindow(GetDlgItem(box, IDCANCEL), FALSE);
        return TRUE;
    }
    return FALSE;
}

void WorkProgress::Start(HWND owner, HFONT font, const std::wstring &title, const std::wstring &label)
{
    owner_ = owner;
    font_ = font;
    title_ = title;
    label_ = label;
    started_ = GetTickCount64();
    template_ = IDD_PROGRESS;
    cancelled_ = false;
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
}

void WorkProgress::StartCancellable(HWND owner, HFONT font, const std::wstring &title, const std::wstring &label)
{
    Start(owner, font, title, label);
    template_ = IDD_BATCH_PROGRESS;
}

void WorkProgress::SetLabel(const std::wstring &label)
{
    label_ = label;
    if (box_)
        SetDlgItemTextW(box_, IDC_PROGRESS_LABEL, label_.c_str());
}

bool WorkProgress::Cancelled()
{
    if (box_)
        LetWindowsDraw();
    return cancelled_;
}

void WorkProgress::Update(std::uint64_t done, std::uint64_t total)
{
    if (!owner_)
        return;
    if (!box_ && GetTickCount64() - started_ >= kShowAfterMs)
        ShowBox();
    if (!box_)
        return;
    int step = total == 0 ? kSteps : static_cast<int>(std::min<std::uint64_t>(done * kSteps / total, kSteps));
    SendDlgItemMessageW(box_, IDC_PROGRESS_BAR, PBM_SETPOS, static_cast<WPARAM>(step), 0);
    LetWindowsDraw();
}

void WorkProgress::Finish()
{
    if (box_) {
        EnableWindow(owner_, TRUE);
        DestroyWindow(box_);
        box_ = nullptr;
    }
    owner_ = nullptr;
    POINT pointer;
    GetCursorPos(&pointer);
    SetCursorPos(pointer.x, pointer.y); // the window under the pointer sets its own cursor again
}

void WorkProgress::ShowBox()
{
    box_ = CreateDialogParamW(
        GetModuleHandleW(nullptr), MAKEINTRESOURCEW(template_), owner_, ProgressProc, reinterpret_cast<LPARAM>(this));
    if (!box_)
        return;
    SetFontOfChildren(box_, font_);
    SetWindowTextW(box_, title_.c_str());
    SetDlgItemTextW(box_, IDC_PROGRESS_LABEL, label_.c_str());
    SendDlgItemMessageW(box_, IDC_PROGRESS_BAR, PBM_SETRANGE32, 0, kSteps);
    PlaceDialog(box_, owner_, 0);
    // Modal while it stands: the main window takes no input until the work ends.
    EnableWindow(owner_, FALSE);
    ShowWindow(box_, SW_SHOW);
    lastDrawn_ = 0;
}

// Runs the messages that came in meanwhile: the box and the window draw
// themselves, and input, with the main window disabled, reaches no command.
void WorkProgress::LetWindowsDraw()
{
    ULONGLONG now = GetTickCount64();
    if (now - lastDrawn_ < kDrawEveryMs)
        return;
    lastDrawn_ = now;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam)); // for the main loop, once the work is done
            break;
        }
        if (IsDialogMessageW(box_, &message))
            continue; // Esc and the keys of the cancel button
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
}
