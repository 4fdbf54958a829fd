// A spin control: an edit box and the up-down pair attached to it. The
// box shows the value with the user's thousands separator, minus sign first;
// the box may be typed into freely, and its text is read only when the value
// is needed, by the same rule as in every window of the program
// (ReadShiftText). Each step starts from what the box stands for, one at a
// time however long a button or arrow key is held, and stops at the ends of
// the range.
#pragma once

#include "rules/ShiftCoordinates.h"

#include <windows.h>

#include <commctrl.h>

class SpinControl {
public:
    /// Joins `edit` and `upDown` into one control holding `minimum` to `maximum`, at 0.
    void Attach(HWND edit, HWND upDown, int minimum, int maximum);

    HWND Edit() const { return edit_; }
    HWND UpDown() const { return upDown_; }

    /// The value the box stands for: its typed text when that is a whole
    /// number (held within the range), otherwise the last value. Changes nothing.
    orvella::ShiftAmount Value() const;
    /// Sets the value, held within the range, and shows it in place of typed text.
    void SetValue(int value);
    /// Takes a step of the up-down pair (a button or an arrow key) from the
    /// value the box stands for. Returns true: the step is taken here, not by the control.
    bool Step(const NMUPDOWN &step);

private:
    HWND edit_ = nullptr;
    HWND upDown_ = nullptr;
    int minimum_ = 0;
    int maximum_ = 0;
    int value_ = 0;
};
