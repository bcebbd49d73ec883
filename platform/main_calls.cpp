#include "platform/main_calls.h"

#include <algorithm>

namespace brx {

bool MainCalls::call(std::function<void()> task) {
    if (main_.isMainThread()) {  // nothing waits: it runs, stopped or not
        task();
        return true;
    }
    auto hop = std::make_shared<Hop>();
    hop->task = std::move(task);
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopped_) return false;
        hops_.push_back(hop);
    }
    // The posted task holds only the hop: it may run after this object and the caller are gone.
    main_.post([hop] {
        {
            std::lock_guard<std::mutex> guard(hop->lock);
            if (hop->abandoned) return;  // the worker no longer waits: skip
            hop->running = true;
        }
        hop->task();
        {
            std::lock_guard<std::mutex> guard(hop->lock);
            hop->done = true;
        }
        hop->changed.notify_all();
    });
    bool done = false;
    {
        std::unique_lock<std::mutex> wait(hop->lock);
        hop->changed.wait(wait, [&] { return hop->done || (hop->abandoned && !hop->running); });
        done = hop->done;
    }
    std::lock_guard<std::mutex> guard(lock_);
    hops_.erase(std::remove(hops_.begin(), hops_.end(), hop), hops_.end());
    return done;
}

void MainCalls::stop() {
    std::lock_guard<std::mutex> guard(lock_);
    stopped_ = true;
    for (const auto& hop : hops_) {
        {
            std::lock_guard<std::mutex> hopGuard(hop->lock);
            hop->abandoned = true;
        }
        hop->changed.notify_all();
    }
}

void MainCalls::resume() {
    std::lock_guard<std::mutex> guard(lock_);
    stopped_ = false;
}

}  // namespace brx
