#include "DialogModel.h"

#include <algorithm>

#include "FormatText.h"
#include "UpdaterTexts.h"

namespace kve::updater {

namespace {
const char* ButtonText(int role) { return role == kRoleClose ? texts::kClose : texts::kStartUpdate; }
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
        ++state.revision;
        after = state;
    }
    if (observer) observer(after);
}

void DialogModel::ShowWaiting() {
    Apply([](DialogState& s) {
        s.status = texts::kWaiting;
        s.activity.clear();
        s.buttonText = texts::kStartUpdate;
        s.buttonEnabled = false;
        s.buttonRole = kRoleStartUpdate;
        s.phase = DialogPhase::Waiting;
    });
}

void DialogModel::ShowInstalling() {
    Apply([](DialogState& s) {
        s.status = texts::kInstalling;
        s.buttonText = texts::kStartUpdate;
        s.buttonEnabled = false;
        s.buttonRole = kRoleStartUpdate;
        s.phase = DialogPhase::Installing;
    });
}

void DialogModel::ShowComplete() {
    Apply([](DialogState& s) {
        s.status = texts::kComplete;
        s.buttonText = texts::kClose;
        s.buttonEnabled = true;
        s.buttonRole = kRoleClose;
        s.phase = DialogPhase::Complete;
    });
}

void DialogModel::ShowNoUpdate() {
    Apply([](DialogState& s) {
        s.activity = texts::kNoUpdate;
        s.buttonText = texts::kClose;
        s.buttonEnabled = true;
        s.buttonRole = kRoleClose;
        s.phase = DialogPhase::UpToDate;
    });
}

void DialogModel::ShowError(const std::string& message) {
    const std::string text = FormatText(texts::kErrorFormat, message.c_str());
    Apply([&](DialogState& s) {
        s.status = text;
        s.buttonText = texts::kClose;
        s.buttonEnabled = true;
        s.buttonRole = kRoleClose;
        s.phase = DialogPhase::Error;
    });
}

void DialogModel::SetButtonRole(int role, bool enabled) {
    Apply([&](DialogState& s) {
        s.buttonText = ButtonText(role);
        s.buttonEnabled = enabled;
        s.buttonRole = role;
    });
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
    Apply([&](DialogState& s) { s.progress = std::clamp(position, 0, 100); });
}

}  // namespace kve::updater
