/*
 * Holds the dialog state behind a mutex. Every setter goes through Apply, which changes the state,
 * bumps the revision and hands a copy to the observer, so views never read the live state.
 */
#include "DialogModel.h"

#include <algorithm>

#include "FormatText.h"
#include "UpdaterTexts.h"

namespace kve::updater {

namespace {
void SetButton(DialogState& s, int role, bool enabled) {
    // Only kRoleClose yields the Close text; any other role is labelled as the start button.
    s.buttonText = role == kRoleClose ? texts::kClose : texts::kStartUpdate;
    s.buttonEnabled = enabled;
    s.buttonRole = role;
}
}  // namespace

DialogModel::DialogModel() {
    state.status = texts::kInitialStatus;
    state.buttonText = texts::kInitialButton;
}

DialogState DialogModel::State() const {
    std::lock_guard<std::mutex> hold(stateLock);
    return state;
}

void DialogModel::SetObserver(Observer replacement) {
    // This waits on observerLock, which Apply holds while the observer runs, so it returns only
    // after a running call has ended.
    std::lock_guard<std::mutex> hold(observerLock);
    observer = std::move(replacement);
}

template <typename Change>
void DialogModel::Apply(Change change) {
    // The observer lock is taken first and held across the change and its announcement, so
    // observers hear the changes in the order they were made.
    std::lock_guard<std::mutex> announce(observerLock);
    DialogState after;
    {
        std::lock_guard<std::mutex> hold(stateLock);
        change(state);
        // This counts every Apply, even one that leaves the fields as they were.
        ++state.revision;
        after = state;
    }
    // The observer gets the copy made under stateLock and runs after that lock is released, so it
    // may call State() itself.
    if (observer) observer(after);
}

void DialogModel::ShowWaiting() {
    Apply([](DialogState& s) {
        s.status = texts::kWaiting;
        // Clears the activity line so an earlier outcome does not linger while waiting.
        s.activity.clear();
        SetButton(s, kRoleStartUpdate, false);
        s.phase = DialogPhase::Waiting;
    });
}

void DialogModel::ShowInstalling() {
    Apply([](DialogState& s) {
        s.status = texts::kInstalling;
        SetButton(s, kRoleStartUpdate, false);
        s.phase = DialogPhase::Installing;
    });
}

void DialogModel::ShowComplete() {
    Apply([](DialogState& s) {
        s.status = texts::kComplete;
        SetButton(s, kRoleClose, true);
        s.phase = DialogPhase::Complete;
    });
}

void DialogModel::ShowNoUpdate() {
    Apply([](DialogState& s) {
        // The status text, such as the versions, stays; the verdict goes to the activity line.
        s.activity = texts::kNoUpdate;
        SetButton(s, kRoleClose, true);
        s.phase = DialogPhase::UpToDate;
    });
}

void DialogModel::ShowError(const std::string& message) {
    // The message is formatted before Apply, so the formatting runs outside both locks.
    const std::string text = FormatText(texts::kErrorFormat, message.c_str());
    Apply([&](DialogState& s) {
        s.status = text;
        SetButton(s, kRoleClose, true);
        s.phase = DialogPhase::Error;
    });
}

void DialogModel::SetButtonRole(int role, bool enabled) {
    Apply([&](DialogState& s) { SetButton(s, role, enabled); });
}

void DialogModel::SetStatus(const std::string& text) {
    Apply([&](DialogState& s) { s.status = text; });
}

void DialogModel::ShowVersions(const std::string& text) {
    Apply([&](DialogState& s) {
        s.status = text;
        s.phase = DialogPhase::VersionsShown;
    });
}

void DialogModel::SetActivity(const std::string& text) {
    Apply([&](DialogState& s) { s.activity = text; });
}

void DialogModel::SetProgress(int position) {
    // Out-of-range positions are clamped: -5 shows 0 and 150 shows 100.
    Apply([&](DialogState& s) { s.progress = std::clamp(position, 0, 100); });
}

}  // namespace kve::updater
