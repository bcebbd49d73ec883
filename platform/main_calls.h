#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace brx {

// Calls from a worker thread onto the main thread that the main thread can stop waiting for.
// A worker that waits for the main thread while the main thread waits for that worker (its owner
// ending and joining it) would hang both: stop() releases every waiting call at once, the tasks
// not yet started are dropped, and later calls from workers return false without posting. A task
// already running is waited for.
class MainCalls {
  public:
    explicit MainCalls(MainThread& main) : main_(main) {}
    MainCalls(const MainCalls&) = delete;
    MainCalls& operator=(const MainCalls&) = delete;
    ~MainCalls() { stop(); }

    // Runs the task on the main thread and waits for it (at once when called there, stopped or
    // not). False when stopped before the task ran.
    bool call(std::function<void()> task);
    // Releases the waiting calls; calls stay refused until resume().
    void stop();
    void resume();

  private:
    struct Hop {
        std::mutex lock;
        std::condition_variable changed;
        std::function<void()> task;
        bool running = false, done = false, abandoned = false;
    };

    MainThread& main_;
    std::mutex lock_;
    std::vector<std::shared_ptr<Hop>> hops_;
    bool stopped_ = false;
};

}  // namespace brx
