// window-controls TITLE: prints the controls of the visible top-level window
// whose title starts with TITLE, one a line in creation order: the class,
// the left, top, width and height in the window's client area, and the text
// the control holds, tab-separated, in UTF-8. Exit status 1 when no such
// window is on screen. The window's end-to-end run reads the places and the
// texts that X cannot see, since wine draws the controls into the window's
// one X window.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

struct Search {
    const wchar_t *title;
    HWND found = nullptr;
};

BOOL CALLBACK FindByTitle(HWND window, LPARAM param)
{
    auto &search = *reinterpret_cast<Search *>(param);
    wchar_t title[256];
    if (IsWindowVisible(window) && GetWindowTextW(window, title, 256) > 0
        && std::wcsncmp(title, search.title, std::wcslen(search.title)) == 0) {
        search.found = window;
        return FALSE;
    }
    return TRUE;
}

std::string Utf8(const std::wstring &text)
{
    int size
        = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

// A control of another process: its text comes with WM_GETTEXT, which the
// system carries across, since GetWindowTextW gives only the caption the
// system keeps.
std::wstring TextOf(HWND control)
{
    wchar_t text[512] = {};
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(control, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, &copied);
    return std::wstring(text, copied);
}

BOOL CALLBACK PrintControl(HWND control, LPARAM param)
{
    HWND window = reinterpret_cast<HWND>(param);
    if (GetParent(control) != window)
        return TRUE; // the window's own controls, not the parts of one
    wchar_t kind[64] = {};
    GetClassNameW(control, kind, 64);
    RECT place;
    GetWindowRect(control, &place);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT *>(&place), 2);
    std::printf("%s\t%ld\t%ld\t%ld\t%ld\t%s\n", Utf8(kind).c_str(), place.left, place.top, place.right - place.left,
        place.bottom - place.top, Utf8(TextOf(control)).c_str());
    return TRUE;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2) {
        std::fputs("usage: window-controls TITLE\n", stderr);
        return 2;
    }
    Search search { argv[1] };
    EnumWindows(FindByTitle, reinterpret_cast<LPARAM>(&search));
    if (!search.found) {
        std::fputs("window-controls: no such window on screen\n", stderr);
        return 1;
    }
    EnumChildWindows(search.found, PrintControl, reinterpret_cast<LPARAM>(search.found));
    return 0;
}
