#include "platform/worker_threads.h"

namespace brx {

void WorkerThreads::start(std::function<void()> task) {
    std::list<Entry> done;
    {
        std::lock_guard lock(mutex_);
        for (auto it = threads_.begin(); it != threads_.end();) {
            auto next = std::next(it);
            if (it->finished->load()) done.splice(done.end(), threads_, it);
            it = next;
        }
        auto finished = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([finished, task = std::move(task)]() mutable {
            task();
            task = nullptr;  // the task's captures are released before the thread counts as done
            finished->store(true);
        });
        threads_.push_back(Entry{std::move(thread), std::move(finished)});
    }
    for (auto& e : done) e.thread.join();
}

void WorkerThreads::joinAll() {
    for (;;) {
        std::list<Entry> running;
        {
            std::lock_guard lock(mutex_);
            running.swap(threads_);
        }
        if (running.empty()) return;
        for (auto& e : running) {
            if (e.thread.get_id() == std::this_thread::get_id())
                e.thread.detach();
            else
                e.thread.join();
        }
    }
}

}  // namespace brx
