/*
 * Converts text between UTF-8 and UTF-16, turns paths into names the W functions accept at any
 * length, and moves between C descriptors and system handles. A UTF-8 path is widened, made full
 * by the system, and only then given its long-name prefix. The one state kept between calls is the
 * atomic counter that varies new file names.
 */
#include "platform/WindowsNames.h"

#include <atomic>
#include <fcntl.h>
#include <io.h>

namespace orvella {

std::wstring Utf16(std::string_view text)
{
    if (text.empty())
        return {};
    // The explicit length means no terminator is counted, so the string gets exactly the converted
    // size.
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string Utf8(std::wstring_view text)
{
    if (text.empty())
        return {};
    int size
        = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size, nullptr, nullptr);
    return narrow;
}

std::wstring SystemName(std::wstring full)
{
    // Room for the 8.3 name a folder's file may need (CreateDirectory's limit).
    constexpr std::size_t kShortEnough = MAX_PATH - 12;
    // MAX_PATH is 260, so a name of 247 units stays as it is and one of 248 gets a prefix.
    if (full.size() < kShortEnough || full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\"))
        return full;
    // A share such as \\host\dir becomes \\?\UNC\host\dir, its own two backslashes dropped.
    if (full.starts_with(L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::wstring SystemName(const std::string &path)
{
    std::wstring wide = Utf16(path);
    if (wide.empty())
        return wide;
    // The "\\?\" form is taken as it is, with no "." or ".." resolved and no
    // "/" read as a delimiter: the system makes the full name first.
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return wide;
    std::wstring full(size, L'\0');
    size = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    // The first call counted the terminator, the second does not: for C:\a they give 5 and 4.
    full.resize(size);
    return SystemName(std::move(full));
}

std::wstring UnusedName(const std::wstring &folder, const wchar_t *prefix)
{
    static std::atomic<unsigned> counter { 0 };
    LARGE_INTEGER now {};
    QueryPerformanceCounter(&now);
    // The counter gives calls within one clock tick different seeds.
    unsigned long long seed = static_cast<unsigned long long>(now.QuadPart) * 2654435761u
        ^ (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^ (counter++ * 40503u);
    std::wstring name = folder;
    if (!name.empty() && name.back() != L'\\' && name.back() != L'/')
        name += L'\\';
    name += prefix;
    for (int i = 0; i < 8; ++i) {
        name += L"abcdefghijklmnopqrstuvwxyz0123456789"[seed % 36];
        seed = seed / 36 ^ (seed << 29);
    }
    return name;
}

HANDLE HandleOf(int fd)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

int DescriptorOf(HANDLE handle)
{
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        // Set after CloseHandle, which could overwrite the error.
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    }
    return fd;
}

} // namespace orvella
