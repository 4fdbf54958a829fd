/*
 * Picks the face the program's text is drawn in, builds a font from it and hands that font to
 * windows. JapaneseUiFace asks GDI for each candidate through FindFace, whose callback stops at
 * the first usable match. SetFontOfChildren passes on only the handle, so the font must outlive
 * the windows that show it.
 */
#include "FormFont.h"

#include "WindowFacts.h"

#include <array>

namespace {

int CALLBACK FoundFace(const LOGFONTW *font, const TEXTMETRICW *, DWORD, LPARAM found)
{
    // Faces beginning with "@" are the same fonts turned for vertical writing.
    if (font->lfFaceName[0] == L'@')
        return 1;
    *reinterpret_cast<std::wstring *>(found) = font->lfFaceName;
    return 0;
}

// The first face the system lists for `face` (any face when empty) in `charset`.
std::wstring FindFace(HDC dc, const wchar_t *face, BYTE charset)
{
    LOGFONTW wanted {};
    wanted.lfCharSet = charset;
    lstrcpynW(wanted.lfFaceName, face, LF_FACESIZE);
    std::wstring found;
    EnumFontFamiliesExW(dc, &wanted, FoundFace, reinterpret_cast<LPARAM>(&found), 0);
    return found;
}

} // namespace

std::wstring JapaneseUiFace()
{
    // Worked out on the first call and kept for the run, so a font installed later is not noticed.
    static const std::wstring face = [] {
        HDC dc = GetDC(nullptr);
        std::wstring found;
        for (const wchar_t *candidate : std::array { L"Yu Gothic UI", L"Meiryo UI", L"MS UI Gothic" }) {
            found = FindFace(dc, candidate, DEFAULT_CHARSET);
            if (!found.empty())
                break;
        }
        if (found.empty())
            found = FindFace(dc, L"", SHIFTJIS_CHARSET);
        ReleaseDC(nullptr, dc);
        return found.empty() ? std::wstring(L"MS UI Gothic") : found;
    }();
    return face;
}

HFONT CreateFormFont(int dpi)
{
    LOGFONTW font {};
    // A negative height asks for the height of the characters, not of the line cell. MulDiv rounds
    // to nearest: 15 pixels at 120 dpi is 18.75, so -19.
    font.lfHeight = -MulDiv(orvella::window::kFontPixelHeight, dpi, USER_DEFAULT_SCREEN_DPI);
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfQuality = CLEARTYPE_QUALITY;
    lstrcpynW(font.lfFaceName, JapaneseUiFace().c_str(), LF_FACESIZE);
    return CreateFontIndirectW(&font);
}

void SetFontOfChildren(HWND window, HFONT font)
{
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    EnumChildWindows(
        window,
        [](HWND child, LPARAM font) -> BOOL {
            // The enumeration also reaches controls nested inside other controls; TRUE makes each
            // one redraw at once.
            SendMessageW(child, WM_SETFONT, static_cast<WPARAM>(font), TRUE);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(font));
}
