/*
 * Runs a modal dialog that turns four typed coordinates into a shift. RunShiftFromPointsDialog
 * keeps the state on its own stack and passes its address to PointsProc, which stores it with the
 * dialog window. Each edit leads to Update, which reads all four boxes again, so the result text,
 * the OK button and the stored shift stay in step.
 */
#include "ShiftFromPointsDialog.h"

#include "FormFont.h"
#include "PointsText.h"
#include "Resources.h"
#include "SystemDialogs.h"
#include "platform/WindowsNames.h"

#include <imm.h>

#include <array>
#include <string>

using namespace orvella;

namespace {

struct PointsState {
    HFONT font = nullptr;
    std::optional<PointShift> shift;
};

std::string BoxText(HWND dialog, int box)
{
    // Holds 255 characters and the ending NUL; longer text is cut.
    std::array<wchar_t, 256> text {};
    GetDlgItemTextW(dialog, box, text.data(), text.size());
    return Utf8(text.data());
}

// A static control breaks lines at CR LF only.
std::wstring WithWindowsBreaks(const std::string &text)
{
    // "a\nb" becomes "a\r\nb". Input must use bare LF, since an existing CR would be doubled.
    std::wstring wide;
    for (wchar_t c : Utf16(text)) {
        if (c == L'\n')
            wide += L'\r';
        wide += c;
    }
    return wide;
}

void Update(HWND dialog, PointsState &state)
{
    PointsAnswer answer = AnswerForPoints(BoxText(dialog, IDC_FROM_LATITUDE), BoxText(dialog, IDC_FROM_LONGITUDE),
        BoxText(dialog, IDC_TO_LATITUDE), BoxText(dialog, IDC_TO_LONGITUDE));
    state.shift = answer.shift;
    SetDlgItemTextW(dialog, IDC_POINTS_RESULT, WithWindowsBreaks(answer.text).c_str());
    EnableWindow(GetDlgItem(dialog, IDOK), state.shift.has_value());
}

INT_PTR CALLBACK PointsProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null until WM_INITDIALOG stores the pointer, so nothing before the switch may use it.
    auto *state = reinterpret_cast<PointsState *>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG: {
        state = reinterpret_cast<PointsState *>(lParam);
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        if (state->font)
            SetFontOfChildren(dialog, state->font);
        for (int box : { IDC_FROM_LATITUDE, IDC_FROM_LONGITUDE, IDC_TO_LATITUDE, IDC_TO_LONGITUDE })
            ImmAssociateContext(GetDlgItem(dialog, box), nullptr); // numbers, as in the spin controls
        PlaceDialog(dialog, GetWindow(dialog, GW_OWNER));
        // Sets the result text and the OK button for the boxes as they first stand, before any
        // edit.
        Update(dialog, *state);
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_FROM_LATITUDE:
        case IDC_FROM_LONGITUDE:
        case IDC_TO_LATITUDE:
        case IDC_TO_LONGITUDE:
            // The boxes report focus changes and more under the same identifiers; only changed
            // text needs a new answer.
            if (HIWORD(wParam) == EN_CHANGE)
                Update(dialog, *state);
            return TRUE;
        case IDOK:
            // Tests the shift itself, so IDOK cannot close the dialog without one to return.
            if (state->shift)
                EndDialog(dialog, IDOK);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

} // namespace

std::optional<PointShift> RunShiftFromPointsDialog(HWND owner, HFONT font)
{
    PointsState state;
    state.font = font;
    INT_PTR result = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_SHIFT_FROM_POINTS), owner,
        PointsProc, reinterpret_cast<LPARAM>(&state));
    // Covers a dialog that could not be created as well as a cancelled one, where the state may
    // still hold the shift from the last edit.
    if (result != IDOK)
        return std::nullopt;
    return state.shift;
}
