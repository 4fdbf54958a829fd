// The busy cursor and progress box of a long open or save. The work runs on
// the window's thread, as every command does; the box appears once the work
// has taken about half a second, and from then on each report lets the
// windows be drawn again, while the disabled main window keeps the user's
// input away.
#pragma once

#include "WindowFacts.h"

#include <windows.h>

#include <cstdint>
#include <string>

class WorkProgress {
public:
    /// How long work runs before its box appears.
    static constexpr ULONGLONG kShowAfterMs = orvella::window::kProgressShowAfterMs;

    void Start(HWND owner, HFONT font, const std::wstring &title, const std::wstring &label);
    /// As Start, for work that can stop between its steps: the box has a cancel button.
    void StartCancellable(HWND owner, HFONT font, const std::wstring &title, const std::wstring &label);
    /// Replaces the box's label.
    void SetLabel(const std::wstring &label);
    /// Whether the cancel button was pressed; the input that came meanwhile is taken first.
    bool Cancelled();
    void Update(std::uint64_t done, std::uint64_t total);
    void Finish();
    /// Whether work is running, so that the window shows the busy cursor.
    bool Busy() const { return owner_ != nullptr; }

private:
    void ShowBox();
    void LetWindowsDraw();

    HWND owner_ = nullptr;
    HWND box_ = nullptr;
    HFONT font_ = nullptr;
    std::wstring title_;
    std::wstring label_;
    ULONGLONG started_ = 0;
    ULONGLONG lastDrawn_ = 0;
    int template_ = 0; // the dialog the box is drawn from
    bool cancelled_ = false;

    friend INT_PTR CALLBACK ProgressProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam);
};
