// The window's font: a Japanese UI font the system has, 15 pixels high at 96
// pixels per inch. Every control and both small dialogs use it.
#pragma once

#include <windows.h>

#include <string>

/// The first of Yu Gothic UI, Meiryo UI and MS UI Gothic the system has; else
/// any font with Japanese characters, so that no text shows as boxes.
std::wstring JapaneseUiFace();
/// The window's font for a monitor of `dpi` pixels per inch; the caller deletes it.
HFONT CreateFormFont(int dpi);
/// Gives `window` and every control in it `font`.
void SetFontOfChildren(HWND window, HFONT font);
