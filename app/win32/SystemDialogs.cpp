#include "SystemDialogs.h"

#include "ShiftFromPointsDialog.h"
#include "WindowFacts.h"
#include "platform/WindowsNames.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shobjidl.h>

#include <array>
#include <cwchar>
#include <vector>

using namespace orvella;

namespace {

// Room for any path the system can give, long paths included.
constexpr DWORD kFileNameCapacity = 32768;

// "kmlファイル (*.kml *.kmz)" as the common dialogs take a filter: the
// description, then the patterns joined by ";", each ended by a NUL, and a
// second NUL after the last pair.
std::wstring DialogFilter(const std::string &filter)
{
    std::wstring wide = Utf16(filter);
    std::wstring description = wide;
    std::wstring patterns = L"*.*";
    // The last " (" is sought, so a description may hold parentheses of its own. Text without a
    // closing pattern group stays whole as the description and is paired with *.*.
    std::size_t open = wide.rfind(L" (");
    if (open != std::wstring::npos && wide.ends_with(L')')) {
        description = wide.substr(0, open);
        // The 3 takes off " (" and ")": in the example above, open is 7 and the size 21, which
        // leaves 11 characters from index 9, "*.kml *.kmz".
        patterns = wide.substr(open + 2, wide.size() - open - 3);
        for (wchar_t &c : patterns)
            if (c == L' ')
                c = L';';
    }
    return description + L'\0' + patterns + L'\0' + L'\0';
}

// Moves the dialog, once it has its size, where the program's dialogs go.
UINT_PTR CALLBACK PlaceFileDialog(HWND child, UINT message, WPARAM, LPARAM lParam)
{
    if (message == WM_NOTIFY && reinterpret_cast<const NMHDR *>(lParam)->code == CDN_INITDONE) {
        HWND dialog = GetParent(child);
        PlaceDialog(dialog, GetWindow(dialog, GW_OWNER));
    }
    return 0;
}

// Places the folder dialog where the program's dialogs go, once it has a
// window: the dialog tells its events when it opens at its first folder.
class PlaceFolderDialog : public IFileDialogEvents {
public:
    explicit PlaceFolderDialog(HWND owner)
        : owner_(owner)
    {
    }

    IFACEMETHODIMP QueryInterface(REFIID id, void **object) override
    {
        if (id == IID_IUnknown || id == IID_IFileDialogEvents) {
            *object = static_cast<IFileDialogEvents *>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the stack for as long as the dialog runs.
    IFACEMETHODIMP_(ULONG) AddRef() override { return 1; }
    IFACEMETHODIMP_(ULONG) Release() override { return 1; }

    IFACEMETHODIMP OnFolderChange(IFileDialog *dialog) override
    {
        if (placed_)
            return S_OK;
        IOleWindow *window = nullptr;
        HWND handle = nullptr;
        if (SUCCEEDED(dialog->QueryInterface(IID_PPV_ARGS(&window)))) {
            window->GetWindow(&handle);
            window->Release();
        }
        if (handle) {
            RECT frame;
            GetWindowRect(handle, &frame);
            POINT place = DialogPosition(owner_, { frame.right - frame.left, frame.bottom - frame.top });
            SetWindowPos(handle, nullptr, place.x, place.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            placed_ = true;
        }
        return S_OK;
    }
    IFACEMETHODIMP OnFileOk(IFileDialog *) override { return S_OK; }
    IFACEMETHODIMP OnFolderChanging(IFileDialog *, IShellItem *) override { return S_OK; }
    IFACEMETHODIMP OnSelectionChange(IFileDialog *) override { return S_OK; }
    IFACEMETHODIMP OnShareViolation(IFileDialog *, IShellItem *, FDE_SHAREVIOLATION_RESPONSE *) override
    {
        return E_NOTIMPL;
    }
    IFACEMETHODIMP OnTypeChange(IFileDialog *) override { return S_OK; }
    IFACEMETHODIMP OnOverwrite(IFileDialog *, IShellItem *, FDE_OVERWRITE_RESPONSE *) override { return E_NOTIMPL; }

private:
    HWND owner_;
    bool placed_ = false;
};

} // namespace

POINT DialogPosition(HWND owner, SIZE size)
{
    HWND active = GetActiveWindow();
    MONITORINFO monitor { sizeof monitor, {}, {}, 0 };
    GetMonitorInfoW(MonitorFromWindow(active ? active : owner, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT &area = monitor.rcWork;
    // Adding the area's own left and top matters on monitors that don't start at 0,0. A 600 by 440
    // window in a 1920 by 1040 area at the origin goes to 660, 200.
    return { area.left + (area.right - area.left - size.cx) / 2, area.top + (area.bottom - area.top - size.cy) / 3 };
}

void PlaceDialog(HWND dialog, HWND owner, UINT flags)
{
    RECT frame;
    GetWindowRect(dialog, &frame);
    POINT place = DialogPosition(owner, { frame.right - frame.left, frame.bottom - frame.top });
    SetWindowPos(dialog, nullptr, place.x, place.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | flags);
}

namespace {

// What the program's file dialogs fill alike: the owner, the filter, the
// starting folder, the offered name in a buffer of the largest size the
// system takes, and the hook that places the dialog. `dialog` points into
// the members beside it, so the whole is never copied.
struct FileDialogSetup {
    FileDialogSetup(HWND owner, const FileDialogRequest &request, DWORD flags)
        : filter(DialogFilter(request.filter))
        , directory(Utf16(request.directory))
        , names(kFileNameCapacity, L'\0')
    {
        std::wstring offered = Utf16(request.fileName);
        if (offered.size() < names.size())
            std::copy(offered.begin(), offered.end(), names.begin());
        dialog.lStructSize = sizeof dialog;
        dialog.hwndOwner = owner;
        dialog.lpstrFilter = filter.c_str();
        dialog.nFilterIndex = 1;
        dialog.lpstrFile = names.data();
        dialog.nMaxFile = kFileNameCapacity;
        dialog.lpstrInitialDir = directory.empty() ? nullptr : directory.c_str();
        dialog.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_ENABLEHOOK | flags;
        dialog.lpfnHook = PlaceFileDialog;
    }
    FileDialogSetup(const FileDialogSetup &) = delete;
    FileDialogSetup &operator=(const FileDialogSetup &) = delete;

    std::wstring filter;
    std::wstring directory;
    std::vector<wchar_t> names;
    OPENFILENAMEW dialog {};
};

} // namespace

std::optional<std::string> SystemDialogs::RunFileDialog(const FileDialogRequest &request)
{
    // No default extension, no read-only box, resizable; a name that is no
    // file may be typed, since the commands test for one themselves.
    FileDialogSetup setup(owner_, request, 0);
    OPENFILENAMEW &dialog = setup.dialog;
    std::vector<wchar_t> &fileName = setup.names;
    bool chosen = false;
    if (request.kind == FileDialogKind::Save) {
        dialog.Flags |= OFN_OVERWRITEPROMPT;
        chosen = GetSaveFileNameW(&dialog);
    } else {
        chosen = GetOpenFileNameW(&dialog);
    }
    if (!chosen)
        return std::nullopt;
    return Utf8(fileName.data());
}

std::vector<std::string> SystemDialogs::RunOpenFilesDialog(const FileDialogRequest &request)
{
    FileDialogSetup setup(owner_, request, OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST);
    OPENFILENAMEW &dialog = setup.dialog;
    std::vector<wchar_t> &buffer = setup.names;
    std::vector<std::string> names;
    if (!GetOpenFileNameW(&dialog))
        return names;
    // One file comes as its full name; several as their folder, then each
    // name in it, every part ended by a NUL and the list by a second NUL.
    std::wstring first(buffer.data());
    const wchar_t *next = buffer.data() + first.size() + 1;
    if (*next == L'\0') {
        names.push_back(Utf8(first));
        return names;
    }
    std::wstring folder = first.ends_with(L'\\') ? first : first + L'\\';
    for (; *next != L'\0'; next += std::wcslen(next) + 1)
        names.push_back(Utf8(folder + next));
    return names;
}

// The system's folder dialog (the open dialog that picks folders), which
// needs COM on this thread for as long as it runs.
std::optional<std::string> SystemDialogs::RunFolderDialog(const std::string &directory)
{
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    std::optional<std::string> chosen;
    IFileOpenDialog *dialog = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog)))) {
        DWORD options = 0;
        dialog->GetOptions(&options);
        dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR);
        std::wstring start = Utf16(directory);
        if (start.size() > 3 && (start.ends_with(L'\\') || start.ends_with(L'/')))
            start.pop_back(); // "C:\\" stays as it is
        IShellItem *folder = nullptr;
        if (!start.empty() && SUCCEEDED(SHCreateItemFromParsingName(start.c_str(), nullptr, IID_PPV_ARGS(&folder)))) {
            dialog->SetFolder(folder);
            folder->Release();
        }
        PlaceFolderDialog placement(owner_);
        DWORD cookie = 0;
        bool advised = SUCCEEDED(dialog->Advise(&placement, &cookie));
        IShellItem *result = nullptr;
        HRESULT shown = dialog->Show(owner_);
        if (advised)
            dialog->Unadvise(cookie);
        if (SUCCEEDED(shown) && SUCCEEDED(dialog->GetResult(&result))) {
            PWSTR path = nullptr;
            if (SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, &path)))
                chosen = Utf8(path);
            CoTaskMemFree(path);
            result->Release();
        }
        dialog->Release();
    }
    if (SUCCEEDED(com))
        CoUninitialize();
    return chosen;
}

bool SystemDialogs::AskYesNo(const std::string &title, const std::string &question)
{
    // No is the default: the question comes before what cannot be undone.
    return MessageBoxW(
               owner_, Utf16(question).c_str(), Utf16(title).c_str(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2)
        == IDYES;
}

UnmovedAnswer SystemDialogs::AskAboutUnmoved(const std::string &title, const std::string &question)
{
    enum : int { kMoveEvery = 100, kSaveAsItIs = 101 };
    const std::wstring moveEvery = Utf16(window::kMoveEveryText);
    const std::wstring asItIs = Utf16(window::kSaveAsItIsText);
    const std::wstring cancel = Utf16(window::kCancelText);
    const std::array<TASKDIALOG_BUTTON, 3> buttons { {
        { kMoveEvery, moveEvery.c_str() },
        { kSaveAsItIs, asItIs.c_str() },
        { IDCANCEL, cancel.c_str() },
    } };
    std::wstring wideTitle = Utf16(title);
    std::wstring content = Utf16(question);
    TASKDIALOGCONFIG config {};
    config.cbSize = sizeof config;
    config.hwndParent = owner_;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_USE_HICON_MAIN | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = wideTitle.c_str();
    config.hMainIcon = LoadIconW(nullptr, IDI_QUESTION);
    config.pszContent = content.c_str();
    config.cButtons = buttons.size();
    config.pButtons = buttons.data();
    config.nDefaultButton = kMoveEvery;
    int pressed = IDCANCEL;
    if (FAILED(TaskDialogIndirect(&config, &pressed, nullptr, nullptr)))
        return UnmovedAnswer::Cancel;
    switch (pressed) {
    case kMoveEvery:
        return UnmovedAnswer::MoveEvery;
    case kSaveAsItIs:
        return UnmovedAnswer::SaveAsItIs;
    default:
        return UnmovedAnswer::Cancel;
    }
}

std::optional<PointShift> SystemDialogs::AskShiftFromPoints()
{
    return RunShiftFromPointsDialog(owner_, font_);
}

void SystemDialogs::ShowError(const std::string &title, const std::string &text)
{
    MessageBoxW(owner_, Utf16(text).c_str(), Utf16(title).c_str(), MB_OK | MB_ICONERROR);
}

void SystemDialogs::ShowInformation(const std::string &title, const std::string &text)
{
    MessageBoxW(owner_, Utf16(text).c_str(), Utf16(title).c_str(), MB_OK | MB_ICONINFORMATION);
}
