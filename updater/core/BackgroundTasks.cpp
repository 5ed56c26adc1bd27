/*
 * Runs each task on a thread of its own and joins every one started so far on Wait or destruction.
 */
#include "BackgroundTasks.h"

namespace kve::updater {

BackgroundTasks::~BackgroundTasks() { Wait(); }

void BackgroundTasks::Run(std::function<void()> task) {
    std::lock_guard<std::mutex> hold(lock);
    threads.emplace_back(std::move(task));
}

void BackgroundTasks::Wait() {
    std::vector<std::thread> running;
    {
        std::lock_guard<std::mutex> hold(lock);
        // Joins run outside the lock, so Run keeps working; tasks added meanwhile are left for the
        // next Wait.
        running.swap(threads);
    }
    for (std::thread& thread : running) thread.join();
}

}  // namespace kve::updater
