#include "PadflashApp.h"

#include <windows.h>
#include <commctrl.h>

#include "PadflashDlg.h"
#include "core/UpdaterSession.h"

namespace kve::updater {

bool CpadflashApp::InitInstance() {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);

    // The session outlives the dialog: the library's threads may still report while the dialog
    // goes away, and the updater waits for them when it goes.
    UpdaterSession session(edition);
    {
        CpadflashDlg dialog(session.updater, session.model);
        dialog.DoModal();
    }
    return false;
}

}  // namespace kve::updater
