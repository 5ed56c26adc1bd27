#include "PadflashApp.h"

#include <windows.h>
#include <commctrl.h>

#include "PadflashDlg.h"
#include "core/ExportedDeviceLibrary.h"
#include "core/SystemClock.h"

namespace kve::updater {

bool CpadflashApp::InitInstance() {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);

    // The model outlives the updater and the updater the dialog: the library's threads may still
    // report while the dialog goes away, and the updater waits for them when it goes.
    DialogModel model;
    SystemClock clock;
    ExportedDeviceLibrary library;
    ControllerUpdater updater(edition, model, clock, library);
    {
        CpadflashDlg dialog(updater, model);
        dialog.DoModal();
    }
    return false;
}

}  // namespace kve::updater
