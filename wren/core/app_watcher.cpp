#include "wren/core/app_watcher.h"

namespace brx::wren {

void AppWatcher::start() {
    if (timer_ != 0) return;
    known_.clear();
    for (auto& app : lister_()) known_[app.pid] = std::move(app);
    timer_ = main_.startTimer(interval_, true, [this] { poll(); });
}

void AppWatcher::stop() {
    if (timer_ != 0) main_.cancelTimer(timer_);
    timer_ = 0;
}

void AppWatcher::poll() {
    std::map<pid_t, RunningApplication> now;
    for (auto& app : lister_()) now[app.pid] = std::move(app);
    // A pid reused by another program counts as one ending and one starting.
    std::vector<RunningApplication> ended, started;
    for (const auto& [pid, app] : known_) {
        auto it = now.find(pid);
        if (it == now.end() || it->second.executable != app.executable) ended.push_back(app);
    }
    for (const auto& [pid, app] : now) {
        auto it = known_.find(pid);
        if (it == known_.end() || it->second.executable != app.executable) started.push_back(app);
    }
    known_ = std::move(now);
    // The notices may stop or destroy the watcher; they work on copies.
    auto terminated = terminated_;
    auto launched = launched_;
    for (const auto& app : ended)
        if (terminated) terminated(app);
    for (const auto& app : started)
        if (launched) launched(app);
}

}  // namespace brx::wren
