/*
 * WorkerThreads keeps a list of threads, each paired with a shared flag that the thread sets as
 * its last step. SerialWorker keeps one queue, drained by a single thread that leaves its loop
 * once an end is requested and the queue is empty. WorkerThreads and SerialWorker::finish move
 * threads out under the mutex and join them only after releasing it.
 */
#include "platform/worker_threads.h"

namespace brx {

void WorkerThreads::start(std::function<void()> task) {
    // Finished entries are moved here under the lock and joined after it; their threads have
    // already set the flag, so these joins end promptly.
    std::list<Entry> done;
    {
        std::lock_guard lock(mutex_);
        for (auto it = threads_.begin(); it != threads_.end();) {
            auto next = std::next(it);
            // next is taken first because the splice moves this node out of threads_ and into
            // done.
            if (it->finished->load()) done.splice(done.end(), threads_, it);
            it = next;
        }
        // The flag is shared so it stays valid for the thread even if joinAll detaches it and
        // drops the entry.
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
            // Taking the whole list lets threads started meanwhile land in a fresh threads_, which
            // the next pass picks up; the loop ends only when a pass finds none.
            running.swap(threads_);
        }
        if (running.empty()) return;
        for (auto& e : running) {
            // Joining the calling thread itself would throw std::system_error, so that thread is
            // detached instead.
            if (e.thread.get_id() == std::this_thread::get_id())
                e.thread.detach();
            else
                e.thread.join();
        }
    }
}

void SerialWorker::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // A post clears an earlier finish request; the loop leaves only when ending_ is set and the
    // queue is empty.
    ending_ = false;
    if (!running_) {
        // With running_ false the old thread has left its loop and no longer needs the mutex, so
        // joining it under the lock cannot deadlock.
        if (thread_.joinable()) thread_.join();  // it has left its loop
        running_ = true;
        thread_ = std::thread([this] { loop(); });
    }
    cv_.notify_one();
}

void SerialWorker::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        cv_.wait(lock, [this] { return ending_ || !queue_.empty(); });
        if (queue_.empty()) {  // ending, nothing left
            running_ = false;
            return;
        }
        auto task = std::move(queue_.front());
        queue_.pop_front();
        // The task runs without the mutex, so post and finish from it or from other threads do not
        // block.
        lock.unlock();
        task();
        task = nullptr;  // its captures go before the next task starts
        lock.lock();
    }
}

void SerialWorker::finish() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
        cv_.notify_one();
        if (!thread_.joinable()) return;
        // On the worker's own thread, joining would deadlock, so the thread just ends after its
        // queue, and a later post joins it.
        if (thread_.get_id() == std::this_thread::get_id()) return;
        thread.swap(thread_);
    }
    // The join happens outside the lock because the loop needs the mutex to run the rest of the
    // queue and exit.
    thread.join();
}

}  // namespace brx
