// The updater's native dialog under wine, on the bench: the dialog resource as the window shows
// it in both builds, the states, the buttons, the about box and the message box, and an update
// whose firmware write runs while the window stays live. The dialog runs modally on the test's
// thread; a driver thread looks at it and works it through messages, as a user's clicks would.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "UpdaterBench.h"
#include "core/UpdaterTexts.h"
#include "win32/PadflashDlg.h"
#include "win32/Resource.h"
#include "win32/dialogkit/WideText.h"

namespace kvetest {
namespace {

using namespace kve::updater;
namespace t = kve::updater::texts;

constexpr uint16_t kOldSystem = 0x4412;

std::string TextOf(HWND window) {
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return kve::dialogkit::Narrow(text);
}

std::string ItemText(HWND dialog, int id) { return TextOf(GetDlgItem(dialog, id)); }

HWND WaitForDialog(DWORD thread, int controlId) {
    HWND found = nullptr;
    Eventually([&] { return (found = kve::dialogkit::FindVisibleDialog(thread, controlId)) != nullptr; }, 10000);
    return found;
}

// What a click on the button sends to its dialog.
[[maybe_unused]] void Click(HWND dialog, int id) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// The message box's text control.
constexpr int kMessageBoxText = 0xFFFF;

class NativeDialogTest : public UpdaterBenchTest {
protected:
    // Runs the dialog modally on this thread while `drive` works it from another thread; then
    // closes whatever is still open. Returns the dialog's result.
    INT_PTR Run(const Edition& edition, const std::function<void(HWND)>& drive) {
        INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
        InitCommonControlsEx(&controls);  // as the application does first
        updater.emplace(edition, model, clock, library);
        CpadflashDlg dialog(*updater, model);
        icon = dialog.Icon();
        const DWORD ui = GetCurrentThreadId();
        std::thread driver([&] {
            HWND window = WaitForDialog(ui, IDC_UPDATE_BUTTON);
            if (window == nullptr) {
                ADD_FAILURE() << "the dialog never showed";
                return;
            }
            drive(window);
            Eventually([&] {
                if (!IsWindow(window)) return true;
                if (!updater->UpdateRunning()) {
                    for (int id : {IDC_PACKAGE_VERSION, kMessageBoxText})
                        if (HWND box = kve::dialogkit::FindVisibleDialog(ui, id); box != nullptr && box != window)
                            PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
                    PostMessageW(window, WM_CLOSE, 0, 0);
                }
                return false;
            }, 20000);
        });
        const INT_PTR result = dialog.DoModal();
        driver.join();
        dialog.WaitForBackgroundWork();
        return result;
    }

    // What the window shows now.
    static ShownState WindowShows(HWND window) {
        return {ItemText(window, IDC_STATUS), ItemText(window, IDC_ACTIVITY),
                ItemText(window, IDC_UPDATE_BUTTON),
                IsWindowEnabled(GetDlgItem(window, IDC_UPDATE_BUTTON)) != FALSE,
                static_cast<int>(SendDlgItemMessageW(window, IDC_PROGRESS, PBM_GETPOS, 0, 0))};
    }
    // The window shows the model's state, and the state satisfies the condition.
    bool Shows(HWND window, const std::function<bool(const DialogState&)>& condition) {
        const bool shown = Eventually([&] {
            const DialogState state = model.State();
            return condition(state) && WindowShows(window) == ShownOf(state);
        }, 10000);
        if (!shown) {
            const DialogState state = model.State();
            ADD_FAILURE() << "the model (phase " << static_cast<int>(state.phase) << "): " << ShownOf(state)
                          << "; the window: " << WindowShows(window);
        }
        return shown;
    }

    HICON icon = nullptr;
};

// This file is built twice: with TavrinSystemUpdate's resources, and with padflash's (one unit
// taller, a sizing border, the progress bar two units lower) where only this test runs.
TEST_F(NativeDialogTest, TheBuildShowsItsResourceWaitsAndClosesOnlyByCloseCommands) {
    {
#ifdef KVE_EARLIER_BUILD
        const struct {
            const Edition& edition = Edition::Padflash();
            bool sizingBorder = true;
        } c;
#else
        const struct {
            const Edition& edition = Edition::TavrinSystemUpdate();
            bool sizingBorder = false;
        } c;
#endif
        const INT_PTR result = Run(c.edition, [&](HWND window) {
            ASSERT_TRUE(Shows(window, [](const DialogState& s) { return s.phase == DialogPhase::Waiting; }));
            EXPECT_EQ(ItemText(window, IDC_STATUS), t::kWaiting);
            EXPECT_EQ(ItemText(window, IDC_UPDATE_BUTTON), "Start Update");
            EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, IDC_UPDATE_BUTTON)));
            EXPECT_EQ(ItemText(window, IDC_ACTIVITY), "");
            EXPECT_EQ(ItemText(window, IDC_TITLE), "Tavrin System Update");
            EXPECT_EQ(TextOf(window), "Korvane");
            // The library was started (at once, or by the message the dialog posts to itself).
            EXPECT_TRUE(WaitForMessageThread());

            // Every control where the resource puts it, in dialog units of the dialog's font.
            const DialogTemplate& resource = c.edition.dialog;
            for (const ControlTemplate& control : resource.controls) {
                HWND item = GetDlgItem(window, control.id);
                ASSERT_NE(item, nullptr) << control.id;
                // Position and size are mapped each on its own, as the system creates the control.
                RECT expected{control.x, control.y, control.width, control.height};
                MapDialogRect(window, &expected);
                expected.right += expected.left;
                expected.bottom += expected.top;
                RECT actual;
                GetWindowRect(item, &actual);
                MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&actual), 2);
                if (control.kind == ControlKind::Icon) {  // an icon control takes its icon's size
                    EXPECT_EQ(actual.left, expected.left);
                    EXPECT_EQ(actual.top, expected.top);
                    continue;
                }
                EXPECT_TRUE(EqualRect(&expected, &actual)) << control.id << " expected " << expected.left << "," << expected.top << "," << expected.right << "," << expected.bottom << " actual " << actual.left << "," << actual.top << "," << actual.right << "," << actual.bottom;
            }
            RECT size{0, 0, resource.width, resource.height}, client;
            MapDialogRect(window, &size);
            GetClientRect(window, &client);
            EXPECT_EQ(client.bottom, size.bottom) << client.bottom << " " << size.bottom;
            EXPECT_EQ(client.right, size.right) << client.right << " " << size.right;
            const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
            EXPECT_EQ((style & WS_THICKFRAME) != 0, c.sizingBorder);
            EXPECT_NE(style & WS_SYSMENU, 0);
            EXPECT_NE(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);
            EXPECT_NE(GetWindowLongPtrW(GetDlgItem(window, IDC_UPDATE_BUTTON), GWL_STYLE) & BS_DEFPUSHBUTTON, 0);

            // The title font: 12 points at the screen's resolution, bold.
            LOGFONTW title{};
            auto font = reinterpret_cast<HFONT>(SendDlgItemMessageW(window, IDC_TITLE, WM_GETFONT, 0, 0));
            ASSERT_NE(GetObjectW(font, sizeof title, &title), 0);
            HDC screen = GetDC(nullptr);
            EXPECT_EQ(title.lfHeight, -MulDiv(12, GetDeviceCaps(screen, LOGPIXELSY), 72));
            ReleaseDC(nullptr, screen);
            EXPECT_EQ(title.lfWeight, FW_BOLD);
            // The dialog's icon, big and small, and as the drag icon.
            EXPECT_NE(icon, nullptr);
            EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_BIG, 0)), icon);
            EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(window, WM_QUERYDRAGICON, 0, 0)), icon);

            // The OK command never closes this dialog; the close command does.
            SendMessageW(window, WM_COMMAND, IDOK, 0);
            EXPECT_TRUE(IsWindow(window));
            PostMessageW(window, WM_CLOSE, 0, 0);
            EXPECT_TRUE(Eventually([&] { return !IsWindow(window); }));
        });
        EXPECT_EQ(result, IDCANCEL);
    }
}

#ifndef KVE_EARLIER_BUILD

TEST_F(NativeDialogTest, AboutBoxAndTheMessageBoxWithoutController) {
    const DWORD ui = GetCurrentThreadId();
    Run(Edition::TavrinSystemUpdate(), [&](HWND window) {
        Click(window, IDC_ABOUT_BUTTON);
        HWND about = WaitForDialog(ui, IDC_PACKAGE_VERSION);
        ASSERT_NE(about, nullptr);
        EXPECT_EQ(TextOf(about), "Korvane");
        EXPECT_EQ(ItemText(about, IDC_PACKAGE_VERSION), "Package Version : v0.45.20140107");
        EXPECT_EQ(GetWindow(about, GW_OWNER), window);
        PostMessageW(about, WM_COMMAND, IDCANCEL, 0);
        ASSERT_TRUE(Eventually([&] { return !IsWindow(about); }));

        // Versions shown but the controller gone: the message box, and the state stays.
        updater->ShowVersions(kOldSystem, "BT 20140107");
        ASSERT_TRUE(Shows(window, [](const DialogState& s) { return s.buttonEnabled; }));
        const uint64_t before = model.State().revision;
        Click(window, IDC_UPDATE_BUTTON);
        HWND box = WaitForDialog(ui, kMessageBoxText);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(TextOf(box), "Error");
        EXPECT_EQ(ItemText(box, kMessageBoxText), t::kNoControllerMessage);
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        ASSERT_TRUE(Eventually([&] { return !IsWindow(box); }));
        EXPECT_EQ(model.State().revision, before);
        EXPECT_TRUE(IsWindow(window));
    });
}

TEST_F(NativeDialogTest, FirmwareWriteRunsWhileTheWindowStaysLiveAndCloseEndsTheDialog) {
    PlugController(kOldSystem, "BT 20140107");
    // The stand-in write reports each tenth and waits until the window's progress bar shows it:
    // it can only finish while the dialog's thread keeps handling messages during the write.
    std::atomic<HWND> bar{nullptr};
    std::atomic<bool> go{false};
    std::atomic<int> writes{0};
    library.SetEngineWrite([&](uint32_t, uint8_t*, uint32_t) -> uint32_t {
        ++writes;
        library.Emit(DEVICELIB_FWSTATUS_STARTED, 0);
        if (!Eventually([&] { return go.load(); }, 10000)) return 0xF1A5FA11;
        for (int percent = 10; percent <= 100; percent += 10) {
            library.Emit(DEVICELIB_FWSTATUS_PROGRESS, static_cast<uint32_t>(percent));
            if (!Eventually([&] { return SendMessageW(bar.load(), PBM_GETPOS, 0, 0) >= percent; }, 10000))
                return 0xF1A5FA11;
        }
        library.Emit(DEVICELIB_FWSTATUS_SUCCEEDED, 0);
        return 0;
    });
    const INT_PTR result = Run(Edition::TavrinSystemUpdate(), [&](HWND window) {
        bar = GetDlgItem(window, IDC_PROGRESS);
        ASSERT_TRUE(Shows(window, [](const DialogState& s) {
            return s.phase == DialogPhase::VersionsShown && s.buttonEnabled;
        }));
        // A range other than the button's own, so that the press is seen to set 0 to 100.
        SendMessageW(bar.load(), PBM_SETRANGE32, 0, 50);
        Click(window, IDC_UPDATE_BUTTON);
        ASSERT_TRUE(Shows(window, [](const DialogState& s) { return s.phase == DialogPhase::Installing; }));
        EXPECT_EQ(ItemText(window, IDC_STATUS), t::kInstalling);
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, IDC_UPDATE_BUTTON)));
        EXPECT_EQ(SendMessageW(bar.load(), PBM_GETRANGE, TRUE, 0), 0);
        EXPECT_EQ(SendMessageW(bar.load(), PBM_GETRANGE, FALSE, 0), 100);
        // Neither the close command, nor Escape, nor a second press does anything mid-update.
        SendMessageW(window, WM_CLOSE, 0, 0);
        SendMessageW(window, WM_COMMAND, IDCANCEL, 0);
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_UPDATE_BUTTON, BN_CLICKED), 0);
        EXPECT_TRUE(IsWindow(window));
        go = true;

        ASSERT_TRUE(Shows(window, [](const DialogState& s) { return s.phase == DialogPhase::Complete; }));
        EXPECT_EQ(ItemText(window, IDC_STATUS), t::kComplete);
        EXPECT_EQ(ItemText(window, IDC_UPDATE_BUTTON), "Close");
        Click(window, IDC_UPDATE_BUTTON);
        EXPECT_TRUE(Eventually([&] { return !IsWindow(window); }));
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(writes.load(), 1);
    EXPECT_EQ(library.CallsOfType(DLLIB_KVE).size(), 1u);
}

#endif  // KVE_EARLIER_BUILD

}  // namespace
}  // namespace kvetest
