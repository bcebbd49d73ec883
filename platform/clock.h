#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace brx {

// Time in seconds. Every wait, poll and time-out of the system takes its time from a Clock, so
// tests run long waits in virtual time.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual double now() const = 0;  // seconds since the epoch
    virtual void sleepFor(double seconds) = 0;
    // Waits on `cv` (whose mutex `lock` holds) for at most `seconds`; may return early when the
    // condition is notified. The default sleeps without the lock, as virtual time needs.
    virtual void waitOn(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                        double seconds);
};

class RealClock final : public Clock {
  public:
    static RealClock& shared();
    double now() const override;
    void sleepFor(double seconds) override;
    void waitOn(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                double seconds) override;
};

// Virtual time: sleeping advances the clock at once; tests may also advance it by hand.
class VirtualClock final : public Clock {
  public:
    explicit VirtualClock(double start = 1'000'000.0) : now_(start) {}
    double now() const override;
    void sleepFor(double seconds) override;
    void advance(double seconds) { sleepFor(seconds); }
    void set(double t);

  private:
    mutable std::mutex mutex_;
    double now_;
};

// The thread that owns screens and flows: tasks posted to it run one at a time, in order; timers
// fire on it.
class MainThread {
  public:
    using Task = std::function<void()>;
    using TimerId = std::uint64_t;
    virtual ~MainThread() = default;
    virtual void post(Task task) = 0;
    // Runs the task on the main thread and returns when it has run (at once when called there).
    virtual void postAndWait(Task task) = 0;
    virtual TimerId startTimer(double interval, bool repeats, Task task) = 0;
    virtual void cancelTimer(TimerId id) = 0;
    virtual bool isMainThread() const = 0;
    virtual Clock& clock() = 0;
};

// Shared timer bookkeeping of the two implementations.
class TimerTable {
  public:
    struct Timer {
        double due;
        double interval;
        bool repeats;
        std::shared_ptr<MainThread::Task> task;
    };
    MainThread::TimerId add(double due, double interval, bool repeats, MainThread::Task task);
    void cancel(MainThread::TimerId id);
    // The earliest timer due at or before `limit`, removed (and re-armed when it repeats).
    bool takeDue(double limit, std::shared_ptr<MainThread::Task>& task, double& due);
    bool earliest(double& due) const;

  private:
    std::map<MainThread::TimerId, Timer> timers_;
    MainThread::TimerId nextId_ = 1;
};

// A main thread driven by a test: nothing runs until the test calls runPending() or advance().
class ManualMainThread final : public MainThread {
  public:
    explicit ManualMainThread(VirtualClock& clock);
    void post(Task task) override;
    void postAndWait(Task task) override;
    TimerId startTimer(double interval, bool repeats, Task task) override;
    void cancelTimer(TimerId id) override;
    bool isMainThread() const override;
    Clock& clock() override { return clock_; }

    // Runs every queued task (including tasks queued while running). Returns how many ran.
    size_t runPending();
    // Moves virtual time forward, firing each due timer at its own time, in order.
    void advance(double seconds);
    // Runs tasks until `done` holds or `realSeconds` of wall time pass (for work done by other
    // threads that post back here); `done` is checked after every task and every 20 ms.
    bool runUntil(const std::function<bool()>& done, double realSeconds = 10.0);

  private:
    VirtualClock& clock_;
    std::atomic<std::thread::id> owner_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Task> queue_;
    TimerTable timers_;
};

// A real event loop on the thread that calls run(), used by the command-line tools.
class EventLoopMainThread final : public MainThread {
  public:
    EventLoopMainThread();
    void post(Task task) override;
    void postAndWait(Task task) override;
    TimerId startTimer(double interval, bool repeats, Task task) override;
    void cancelTimer(TimerId id) override;
    bool isMainThread() const override;
    Clock& clock() override { return RealClock::shared(); }

    // Runs until quit() is called.
    void run();
    void quit();

  private:
    std::atomic<std::thread::id> owner_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Task> queue_;
    TimerTable timers_;
    bool quit_ = false;
};

// Calls `check` every `interval` seconds on the main thread, at most `rounds` times, until it
// returns true; then calls `finished(true)`, or `finished(false)` after the last round.
// Returns the timer, which the caller may cancel.
MainThread::TimerId pollEvery(MainThread& main, double interval, int rounds,
                              std::function<bool()> check, std::function<void(bool)> finished);

}  // namespace brx
