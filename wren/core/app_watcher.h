#pragma once
#include <functional>
#include <map>
#include <vector>

#include "platform/clock.h"
#include "platform/workspace.h"

namespace brx::wren {

// The workspace's launch and termination notices on Linux: the running programs of application
// bundles, listed every `interval` seconds on the main thread and compared with the last list.
// The first list is taken as it stands (nothing is reported for programs already running).
class AppWatcher {
  public:
    using Lister = std::function<std::vector<RunningApplication>()>;
    using Notice = std::function<void(const RunningApplication&)>;
    static constexpr double kInterval = 2.0;

    AppWatcher(MainThread& main, Lister lister, double interval = kInterval)
        : main_(main), lister_(std::move(lister)), interval_(interval) {}
    ~AppWatcher() { stop(); }
    AppWatcher(const AppWatcher&) = delete;
    AppWatcher& operator=(const AppWatcher&) = delete;

    void setLaunched(Notice n) { launched_ = std::move(n); }
    void setTerminated(Notice n) { terminated_ = std::move(n); }
    void start();
    void stop();
    bool running() const { return timer_ != 0; }
    // One comparison now (the timer's work).
    void poll();

  private:
    MainThread& main_;
    Lister lister_;
    double interval_;
    MainThread::TimerId timer_ = 0;
    std::map<pid_t, RunningApplication> known_;
    Notice launched_, terminated_;
};

}  // namespace brx::wren
