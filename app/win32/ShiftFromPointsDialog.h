// The dialog that finds the shift from two points: where a point lies in the
// file and where it truly belongs, in decimal degrees. The steps, the metres
// and what rounding leaves are shown as the user types; OK is open only while
// the two points give a shift the spin controls can hold.
#pragma once

#include "rules/ShiftFromPoints.h"

#include <windows.h>

#include <optional>

/// Runs the dialog over `owner` in `font`; the shift when it was accepted.
std::optional<orvella::PointShift> RunShiftFromPointsDialog(HWND owner, HFONT font);
