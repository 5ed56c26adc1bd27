#pragma once
// The dialog's visible state as a model: status text, activity line, action button (text, enabled,
// role) and progress position. The state functions of the dialog live here. Any thread may change
// the model; each change is announced to the observer with the state after it, on the thread that
// made the change, so a view must move to its own thread before it touches anything.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace kve::updater {

// Roles of the action button.
inline constexpr int kRoleStartUpdate = 0;
inline constexpr int kRoleClose = 1;

// Which state function set the dialog last (for front ends that act on states).
enum class DialogPhase { Initial, Waiting, VersionsShown, Installing, Complete, UpToDate, Error };

struct DialogState {
    std::string status;
    std::string activity;
    std::string buttonText;
    bool buttonEnabled = true;
    int buttonRole = kRoleStartUpdate;
    int progress = 0;  // 0 to 100
    DialogPhase phase = DialogPhase::Initial;
    uint64_t revision = 0;  // counts the changes
};

class DialogModel {
public:
    using Observer = std::function<void(const DialogState&)>;

    DialogModel();
    DialogModel(const DialogModel&) = delete;
    DialogModel& operator=(const DialogModel&) = delete;

    DialogState State() const;

    // Replaces the observer. Returns once no call of the previous observer is running any more, so
    // a view can detach itself before it goes away. Must not be called from inside the observer.
    void SetObserver(Observer observer);

    // ---- the dialog's state functions ----
    void ShowWaiting();
    void ShowInstalling();
    void ShowComplete();
    void ShowNoUpdate();
    void ShowError(const std::string& message);
    void SetButtonRole(int role, bool enabled);

    // ---- single items ----
    void SetStatus(const std::string& text);
    void SetActivity(const std::string& text);
    void SetProgress(int position);
    // The status text of the versions, with the button left as it is.
    void ShowVersions(const std::string& text);

private:
    template <typename Change>
    void Apply(Change change);

    mutable std::mutex stateLock;
    DialogState state;
    std::mutex observerLock;  // held while the observer runs
    Observer observer;
};

}  // namespace kve::updater
