// Orvella for Windows: shifts the coordinates of a KML file by a ground
// distance. The program is its window; it reads no command line and no settings.
#include "lines/Document.h"
#include "Unit1.h"

#include <commctrl.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    // A program started from Explorer has no standard handles; the files it opens must not take their numbers.
    orvella::KeepStandardDescriptorsTaken();
    orvella::SetUpProgramSignals();

    INITCOMMONCONTROLSEX controls { sizeof controls,
        ICC_STANDARD_CLASSES | ICC_UPDOWN_CLASS | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES };
    InitCommonControlsEx(&controls);

    TFormMain FormMain;
    if (!FormMain.Create())
        return 1;
    ShowWindow(FormMain.Window(), SW_SHOW);

    // Tab and Shift+Tab move the focus through the controls as in a dialog.
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(FormMain.Window(), &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
