#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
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

// One thread that runs its tasks one after another, in the order they were posted. Posting never
// waits for the task before it: a caller on a main thread that the running task waits on (for a
// popup's answer, an event) would otherwise wait for it in turn. The destructor runs what is
// queued and waits for the thread.
class SerialWorker {
  public:
    SerialWorker() = default;
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;
    ~SerialWorker() { finish(); }

    void post(std::function<void()> task);
    // Runs what is queued, then ends the thread (later posts start a new one). Called on the
    // worker itself, it only asks the thread to end after its queue.
    void finish();

  private:
    void loop();

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool ending_ = false;
    bool running_ = false;  // the thread is in its loop
    std::thread thread_;
};

}  // namespace brx
