#include "ShiftFromPointsDialog.h"

#include "CommandError.h"
#include "Document.h"
#include "FormFont.h"
#include "Resources.h"
#include "SystemDialogs.h"
#include "UnitCmdRsp.h"
#include "platform/WindowsNames.h"

#include <imm.h>

#include <array>
#include <cstdio>
#include <string>

using namespace orvella;

namespace {

struct PointsState {
    HFONT font = nullptr;
    std::optional<PointShift> shift;
};

std::optional<long double> Degrees(HWND dialog, int box)
{
    std::array<wchar_t, 256> text {};
    GetDlgItemTextW(dialog, box, text.data(), text.size());
    std::string number = Utf8(text.data());
    std::size_t first = number.find_first_not_of(" \t");
    std::size_t last = number.find_last_not_of(" \t");
    number = first == std::string::npos ? std::string() : number.substr(first, last - first + 1);
    long double value = 0;
    if (!TryReadNumber(number, value))
        return std::nullopt;
    return value;
}

std::string Metres(long double metres)
{
    std::array<char, 64> text {};
    std::snprintf(text.data(), text.size(), "%.3f", static_cast<double>(metres));
    return text.data();
}

std::string ResultText(const PointShift &shift)
{
    return "緯度方向移動量 " + std::to_string(shift.north) + " (" + Metres(shift.northMetres) + " m、端数 "
        + Metres(shift.northLeftMetres) + " m)\r\n経度方向移動量 " + std::to_string(shift.east) + " ("
        + Metres(shift.eastMetres) + " m、端数 " + Metres(shift.eastLeftMetres) + " m)";
}

void Update(HWND dialog, PointsState &state)
{
    state.shift.reset();
    std::optional<long double> fromLatitude = Degrees(dialog, IDC_FROM_LATITUDE);
    std::optional<long double> fromLongitude = Degrees(dialog, IDC_FROM_LONGITUDE);
    std::optional<long double> toLatitude = Degrees(dialog, IDC_TO_LATITUDE);
    std::optional<long double> toLongitude = Degrees(dialog, IDC_TO_LONGITUDE);
    std::string text;
    if (!fromLatitude || !fromLongitude || !toLatitude || !toLongitude) {
        text = "2 つの位置の緯度と経度を数値で入力してください。";
    } else {
        try {
            state.shift = ShiftBetweenPoints(*fromLatitude, *fromLongitude, *toLatitude, *toLongitude);
            text = ResultText(*state.shift);
        } catch (...) {
            text = WithFullStop(FailureText(CaughtFailure()));
        }
    }
    SetDlgItemTextW(dialog, IDC_POINTS_RESULT, Utf16(text).c_str());
    EnableWindow(GetDlgItem(dialog, IDOK), state.shift.has_value());
}

INT_PTR CALLBACK PointsProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto *state = reinterpret_cast<PointsState *>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG: {
        state = reinterpret_cast<PointsState *>(lParam);
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        if (state->font)
            SetFontOfChildren(dialog, state->font);
        for (int box : { IDC_FROM_LATITUDE, IDC_FROM_LONGITUDE, IDC_TO_LATITUDE, IDC_TO_LONGITUDE })
            ImmAssociateContext(GetDlgItem(dialog, box), nullptr); // numbers, as in the spin controls
        RECT frame;
        GetWindowRect(dialog, &frame);
        POINT place
            = DialogPosition(GetWindow(dialog, GW_OWNER), { frame.right - frame.left, frame.bottom - frame.top });
        SetWindowPos(dialog, nullptr, place.x, place.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        Update(dialog, *state);
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_FROM_LATITUDE:
        case IDC_FROM_LONGITUDE:
        case IDC_TO_LATITUDE:
        case IDC_TO_LONGITUDE:
            if (HIWORD(wParam) == EN_CHANGE)
                Update(dialog, *state);
            return TRUE;
        case IDOK:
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
    if (result != IDOK)
        return std::nullopt;
    return state.shift;
}
