// On Windows the command line is UTF-16 and is read as such, whatever the
// code page, split into arguments by the C runtime (msvcrt.dll, which the
// program loads anyway: shell32's CommandLineToArgvW would load the shell's
// libraries and their window system's, some 20 ms of every start under wine
// for one function); the standard streams start in text mode, which would add a
// "\r" before every "\n" of a document, so they are switched to binary; and
// a console shows the texts in the user's characters only when they are
// written to it in UTF-16. Output to a file or pipe stays UTF-8 bytes, the
// same as on Linux.
#include "Console.h"

#include "platform/WindowsNames.h"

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

} // namespace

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

bool MovePosition(int fd, std::uint64_t offset)
{
    return _lseeki64(fd, static_cast<long long>(offset), SEEK_SET) >= 0;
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
