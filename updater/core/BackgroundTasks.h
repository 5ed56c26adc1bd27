#pragma once
// Work the dialog hands off its UI thread (the library's start-up, the firmware write). Every task
// runs on a thread of its own; the destructor waits for all of them.
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kve::updater {

class BackgroundTasks {
public:
    BackgroundTasks() = default;
    BackgroundTasks(const BackgroundTasks&) = delete;
    BackgroundTasks& operator=(const BackgroundTasks&) = delete;
    ~BackgroundTasks();

    void Run(std::function<void()> task);
    // Waits for every task started so far.
    void Wait();

private:
    std::mutex lock;
    std::vector<std::thread> threads;
};

}  // namespace kve::updater
