// Shows the updater's native dialog in one state and stays open: scripts/render-dialogs.sh starts
// it once per state and photographs the screen.
//
//   updater-dialog-gallery.exe STATE [READY-FILE]
//
// STATE: waiting, versions, installing, complete, up-to-date, error, about or no-controller. Once
// the window shows the state, the program creates READY-FILE (a Windows path).
#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "PadflashDlg.h"
#include "Resource.h"
#include "core/SystemClock.h"
#include "core/UpdaterTexts.h"
#include "dialogkit/WideText.h"

namespace {

using namespace kve::updater;

// No device library: nothing connected, every exchange fails.
class NoDeviceLibrary : public DeviceLibraryCalls {
public:
    uint32_t Initialize() override { return 0; }
    uint32_t SetCallback(uint32_t, DeviceLibCallback) override { return 0; }
    // GetDevices returns 0 with a null list, so the updater never sees a device. Read and Write
    // fail with DL_STATUS_NO_HID.
    uint32_t GetDevices(DeviceInfo** list) override {
        *list = nullptr;
        return 0;
    }
    uint32_t FreeDevices(DeviceInfo*) override { return 0; }
    uint32_t Read(uint32_t, uint32_t, uint8_t*, uint32_t) override { return DL_STATUS_NO_HID; }
    uint32_t Write(uint32_t, uint32_t, uint8_t*, uint32_t) override { return DL_STATUS_NO_HID; }
};

// Polls the condition every 10 ms, up to 500 times, so it gives up after about five seconds.
// Returns whether the condition became true.
bool WaitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Reads at most 511 UTF-16 units of the control's text and converts them to UTF-8, so the result
// can be compared with the model's strings.
std::string ItemText(HWND dialog, int id) {
    wchar_t text[512] = {};
    GetDlgItemTextW(dialog, id, text, 512);
    return kve::dialogkit::Narrow(text);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // With no arguments the gallery shows the waiting state and writes no ready file.
    const std::string state = __argc > 1 ? __argv[1] : "waiting";
    const std::string ready = __argc > 2 ? __argv[2] : "";
#ifdef KVE_EARLIER_BUILD
    const Edition& edition = Edition::Padflash();
#else
    const Edition& edition = Edition::TavrinSystemUpdate();
#endif
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);

    DialogModel model;
    SystemClock clock;
    NoDeviceLibrary library;
    ControllerUpdater updater(edition, model, clock, library);
    // Each state is produced by driving the updater and the model. The versions and up-to-date
    // states differ only in the number passed to ShowVersions. Waiting and about do nothing here;
    // the about box is opened later by a posted click.
    const std::map<std::string, std::function<void()>> states = {
        {"waiting", [] {}},
        {"versions", [&] { updater.ShowVersions(0x4412, "BT 20140107"); }},
        {"installing",
         [&] {
             updater.ShowVersions(0x4412, "BT 20140107");
             model.ShowInstalling();
             model.SetActivity(texts::kUpdatingSystem);
             model.SetProgress(40);
         }},
        {"complete", [&] { model.ShowComplete(); }},
        {"up-to-date", [&] { updater.ShowVersions(0x4500, "BT 20140107"); }},
        {"error", [&] { model.ShowError(texts::kUpdateModeFailed); }},
        {"about", [] {}},
        {"no-controller", [&] { updater.ShowVersions(0x4412, "BT 20140107"); }},
    };
    const auto chosen = states.find(state);
    if (chosen == states.end()) {
        MessageBoxW(nullptr, L"unknown state", L"updater-dialog-gallery", MB_ICONERROR);
        return 2;
    }

    CpadflashDlg dialog(updater, model);
    const DWORD ui = GetCurrentThreadId();
    // The stager needs its own thread because DoModal blocks this one. It first waits for the
    // dialog to be visible, then applies the state, then waits until the status control shows the
    // model's status.
    std::thread stager([&] {
        HWND window = nullptr;
        if (!WaitFor([&] { return (window = kve::dialogkit::FindVisibleDialog(ui, IDC_UPDATE_BUTTON)); }))
            return;
        chosen->second();
        WaitFor([&] { return ItemText(window, IDC_STATUS) == model.State().status; });
        if (state == "about" || state == "no-controller") {
            const int button = state == "about" ? IDC_ABOUT_BUTTON : IDC_UPDATE_BUTTON;
            PostMessageW(window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
            // 0xFFFF is the text identifier of a message box, so for no-controller this waits for
            // the box that the update button raises. The check box != window excludes the main
            // dialog.
            const int inside = state == "about" ? IDC_PACKAGE_VERSION : 0xFFFF;
            WaitFor([&] {
                HWND box = kve::dialogkit::FindVisibleDialog(ui, inside);
                return box != nullptr && box != window;
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // painted
        // The ready file is created empty, and only after the pause. An empty READY-FILE argument
        // skips it.
        if (!ready.empty()) {
            if (FILE* file = _wfopen(kve::dialogkit::Widen(ready).c_str(), L"w")) std::fclose(file);
        }
    });
    // DoModal returns only once the dialog has closed. The join then waits for the stager, whose
    // waits end on their own.
    dialog.DoModal();
    stager.join();
    return 0;
}
