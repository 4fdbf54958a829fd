#include "SpinControl.h"

#include "ShiftText.h"
#include "platform/WindowsNames.h"

#include <imm.h>

#include <algorithm>
#include <array>
#include <string>

namespace {

// The separator the up-down puts between groups of three digits: the user's own.
std::string GroupSeparator()
{
    std::array<wchar_t, 8> separator {};
    if (!GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STHOUSAND, separator.data(), separator.size()))
        return ",";
    return orvella::Utf8(separator.data());
}

std::wstring WindowText(HWND window)
{
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

} // namespace

void SpinControl::Attach(HWND edit, HWND upDown, int minimum, int maximum)
{
    edit_ = edit;
    upDown_ = upDown;
    minimum_ = minimum;
    maximum_ = maximum;
    // The amounts are typed as plain digits, never through an input method.
    ImmAssociateContext(edit_, nullptr);
    SendMessageW(upDown_, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit_), 0);
    SendMessageW(upDown_, UDM_SETRANGE32, static_cast<WPARAM>(minimum_), static_cast<LPARAM>(maximum_));
    // One step at a time however long a button is held: no acceleration.
    UDACCEL steady { 0, 1 };
    SendMessageW(upDown_, UDM_SETACCEL, 1, reinterpret_cast<LPARAM>(&steady));
    SetValue(0);
}

orvella::ShiftAmount SpinControl::Value() const
{
    static const std::string separator = GroupSeparator();
    std::optional<orvella::ShiftAmount> typed = orvella::ReadShiftText(orvella::Utf8(WindowText(edit_)), separator);
    return typed ? *typed : static_cast<orvella::ShiftAmount>(value_);
}

void SpinControl::SetValue(int value)
{
    static const std::string separator = GroupSeparator();
    value_ = std::clamp(value, minimum_, maximum_);
    SendMessageW(upDown_, UDM_SETPOS32, 0, value_);
    // The text is written here, not left to the up-down, which groups the
    // minus sign as a digit ("-,125" for -125) in some versions.
    SetWindowTextW(
        edit_, orvella::Utf16(orvella::ShiftText(static_cast<orvella::ShiftAmount>(value_), separator)).c_str());
}

bool SpinControl::Step(const NMUPDOWN &step)
{
    SetValue(Value() + (step.iDelta > 0 ? 1 : -1));
    return true;
}
