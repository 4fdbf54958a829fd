// On Windows the command line is UTF-16 and is read as such, whatever the
// code page, split into arguments by the C runtime (msvcrt.dll, which the
// program loads anyway: shell32's CommandLineToArgvW would load the shell's
// libraries and their window system's, some 20 ms of every start under wine
// for one function); the standard streams start in text mode, which would add a
// "\r" before every "\n" of a document, so they are switched to binary; and
// a console shows the texts in the user's characters only when they are
// written to it in UTF-16. cmd.exe expands no wildcards: an input operand's
// `*` and `?` are matched here, as Windows programs match them. Output to a file or pipe stays UTF-8 bytes, the
// same as on Linux.
#include "Console.h"

#include "platform/WindowsNames.h"

#include <algorithm>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

// msvcrt.dll's wide argument vector; no header declares it for a program
// whose entry point is main. The last argument is a _startupinfo, one int.
extern "C" int __wgetmainargs(
    int *count, wchar_t ***arguments, wchar_t ***environment, int expandWildcards, int *startupInfo);

namespace orvella::cli {

namespace {

// The console behind descriptor `fd`, or nullptr for a file, a pipe or the
// NUL device (which _isatty takes for a terminal).
HANDLE ConsoleOf(int fd)
{
    HANDLE handle = HandleOf(fd);
    DWORD mode;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

// Whether `name` matches `pattern`, `*` any run of characters and `?` one,
// letters in either case as the file system takes them.
bool Matches(std::wstring_view pattern, std::wstring_view name)
{
    auto same = [](wchar_t a, wchar_t b) { return CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL; };
    std::size_t p = 0, n = 0;
    std::size_t starP = std::wstring_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == L'?' || (pattern[p] != L'*' && same(pattern[p], name[n])))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == L'*') {
            starP = p++;
            starN = n;
        } else if (starP != std::wstring_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*')
        ++p;
    return p == pattern.size();
}

} // namespace

std::vector<std::string> ExpandWildcards(const std::string &operand)
{
    std::size_t nameStart = operand.find_last_of("\\/:");
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    if (operand.find_first_of("*?", nameStart) == std::string::npos)
        return { operand };
    // The system matches short 8.3 names too ("*.kml" would find "a.kmlx"
    // through "A~1.KML"): each long name is matched again.
    std::wstring pattern = Utf16(std::string_view(operand).substr(nameStart));
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(SystemName(operand).c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring_view name = found.cFileName;
            if (name != L"." && name != L".." && Matches(pattern, name))
                names.push_back(Utf8(name));
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    if (names.empty())
        return { operand };
    std::sort(names.begin(), names.end());
    for (std::string &name : names)
        name = operand.substr(0, nameStart) + name;
    return names;
}

std::vector<std::string> ProgramArguments(int, char **)
{
    int count = 0;
    wchar_t **arguments = nullptr;
    wchar_t **environment = nullptr;
    int newMode = 0; // operator new's failures stay exceptions
    // Wildcards are the program's arguments as they were typed, as a POSIX
    // shell leaves a quoted one.
    std::vector<std::string> result;
    if (__wgetmainargs(&count, &arguments, &environment, 0, &newMode) < 0)
        return result;
    for (int i = 0; arguments && i < count; ++i)
        result.push_back(Utf8(arguments[i]));
    return result;
}

void SetUpStandardStreams()
{
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // The progress line redraws itself with "\r" and ESC [ K, which a
    // console of Windows 10 and later understands once asked to.
    if (HANDLE console = ConsoleOf(_fileno(stderr))) {
        DWORD mode;
        if (GetConsoleMode(console, &mode))
            SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

bool IsTerminal(int fd)
{
    return ConsoleOf(fd) != nullptr;
}

void WriteText(std::FILE *stream, std::string_view text)
{
    HANDLE console = ConsoleOf(_fileno(stream));
    if (!console) {
        std::fwrite(text.data(), 1, text.size(), stream);
        return;
    }
    // What the stream holds goes first, so that the texts keep their order.
    std::fflush(stream);
    std::wstring characters = Utf16(text);
    DWORD written;
    WriteConsoleW(console, characters.data(), static_cast<DWORD>(characters.size()), &written, nullptr);
}

} // namespace orvella::cli
