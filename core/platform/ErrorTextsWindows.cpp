#include "platform/ErrorTexts.h"

#include "platform/WindowsNames.h"

namespace orvella {

std::string SystemErrorText(int error)
{
    // Language 0: the user's own UI language, then the system's, then English.
    wchar_t *buffer = nullptr;
    DWORD size
        = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::wstring text(buffer ? buffer : L"", size);
    LocalFree(buffer);
    // The failure texts put their own full stop after the reason: the
    // system's (Japanese or not) and its line break go.
    while (!text.empty()) {
        wchar_t last = text.back();
        if (last != L' ' && last != L'\t' && last != L'\r' && last != L'\n' && last != L'.' && last != L'\u3002')
            break;
        text.pop_back();
    }
    return Utf8(text);
}

} // namespace orvella
