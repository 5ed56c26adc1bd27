#pragma once
// The updater's main dialog on Windows, from dialog resource 102: title, product picture, "?"
// button, the framed status text, the action button, the activity line and the progress bar. It
// shows the dialog model and touches its controls only on its own thread: model changes, which
// come from the library's threads too, reach it as a posted message. The library's start-up and
// the firmware write run on background threads, so the window keeps painting and the progress bar
// moves; while an update runs the dialog does not close and a second update does not start.
#include <windows.h>

#include <atomic>
#include <optional>
#include <span>

#include "core/BackgroundTasks.h"
#include "core/ControllerUpdater.h"
#include "core/DialogModel.h"
#include "dialogkit/Dialog.h"

namespace kve::updater {

// Posted by the dialog to itself once it is initialised: starts the library.
inline constexpr UINT UM_STARTUP = WM_USER + 1;
// Posted when the model changed: the dialog shows the model's state.
inline constexpr UINT UM_REFRESH = WM_APP + 1;

class CpadflashDlg : public dialogkit::Dialog {
public:
    CpadflashDlg(ControllerUpdater& updater, DialogModel& model);
    ~CpadflashDlg() override;

    // Waits until the background work started so far has ended.
    void WaitForBackgroundWork() { tasks.Wait(); }
    HICON Icon() const { return icon; }

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(dialogkit::DataExchange& exchange) override;
    std::span<const dialogkit::MessageEntry> MessageMap() const override;
    // The OK command closes the dialog only when the control with the focus is IDOK's, which this
    // dialog has none of.
    void OnOK() override;
    // Escape and the window's close command: refused while an update runs.
    void OnCancel() override;

private:
    std::optional<LRESULT> OnPaint(WPARAM, LPARAM);
    std::optional<LRESULT> OnQueryDragIcon(WPARAM, LPARAM);
    std::optional<LRESULT> OnStartup(WPARAM, LPARAM);
    std::optional<LRESULT> OnRefresh(WPARAM, LPARAM);
    std::optional<LRESULT> OnDestroy(WPARAM, LPARAM);
    void OnUpdateButton();
    void OnAboutButton();
    void Refresh();

    ControllerUpdater& updater;
    DialogModel& model;
    HICON icon;
    HFONT titleFont = nullptr;
    dialogkit::ProgressControl progress;
    dialogkit::Control statusText;
    dialogkit::Control activityLine;
    std::optional<DialogState> shown;  // what the controls show
    std::atomic<bool> refreshPosted{false};
    BackgroundTasks tasks;
};

// The about box (resource 129).
class CAboutDlg : public dialogkit::Dialog {
public:
    explicit CAboutDlg(dialogkit::Dialog* parent = nullptr);

protected:
    BOOL OnInitDialog() override;
};

}  // namespace kve::updater
