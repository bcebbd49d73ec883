#pragma once
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace brx {

// The threads a component starts for its requests. Each task runs on a thread of its own; the
// owner's destructor waits for every thread that is still running, so that no thread of the
// component outlives it (a thread still running while the process exits races with the exit-time
// clean-up of the libraries it uses, OpenSSL's among them). Threads that have finished are joined
// when the next one starts, so the list stays short.
class WorkerThreads {
  public:
    WorkerThreads() = default;
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;
    ~WorkerThreads() { joinAll(); }

    void start(std::function<void()> task);
    // Waits for every thread started so far (and for those they start meanwhile). Called on one
    // of the threads itself, that thread is left to finish on its own.
    void joinAll();

  private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::mutex mutex_;
    std::list<Entry> threads_;
};

}  // namespace brx
