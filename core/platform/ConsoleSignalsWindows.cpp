#include "platform/ConsoleSignals.h"

#include "platform/WindowsNames.h"

#include <atomic>
#include <io.h>

namespace orvella {

namespace {

std::atomic<TerminationHandler> terminationHandler { nullptr };

// Runs on a thread the system makes for the event. Returning FALSE would
// let the next handler, the system's, end the process at once: a handler
// that returned, because a save is being finished, waits here instead for
// the saving thread to end the program (by the event, once it has put back
// what it changed, or as a success once the save has committed).
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    if (TerminationHandler handler = terminationHandler.load())
        handler(static_cast<int>(event));
    Sleep(INFINITE);
    return TRUE;
}

} // namespace

void CatchTermination(TerminationHandler handler)
{
    terminationHandler.store(handler);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void EndByTermination(int)
{
    // The exit status the system gives a console program ended by Ctrl+C.
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

void RemoveNameNow(const char *path)
{
    DeleteFileW(SystemName(std::string(path)).c_str());
}

void KeepStandardDescriptorsTaken()
{
    // A program started without a console or redirections has no standard
    // handles; NUL stands in for each, so that descriptors 0 to 2 stay taken.
    for (int fd = 0; fd <= 2; ++fd) {
        if (_get_osfhandle(fd) >= 0)
            continue;
        HANDLE nul = CreateFileW(L"NUL", fd == 0 ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
            nullptr, OPEN_EXISTING, 0, nullptr);
        if (nul == INVALID_HANDLE_VALUE)
            continue;
        int standIn = DescriptorOf(nul);
        if (standIn >= 0 && standIn != fd) {
            _dup2(standIn, fd);
            _close(standIn);
        }
    }
}

void IgnoreFailedWriteSignals()
{
    // Windows has neither: a write to a closed pipe or past a quota fails as any other.
}

} // namespace orvella
