#pragma once
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/clock.h"

namespace brx {

// The main thread of a Qt application: tasks run on the GUI thread's event loop, one at a time,
// in order; timers fire there too. Construct it on the GUI thread after the application object.
//
// With a real clock the timers are armed on a QTimer; with a virtual clock nothing fires until
// `advance` moves the clock (tests run long waits that way while the window stays live).
class QtMainThread final : public MainThread {
  public:
    QtMainThread();                          // real time
    explicit QtMainThread(VirtualClock& clock);  // virtual time
    ~QtMainThread() override;

    void post(Task task) override;
    void postAndWait(Task task) override;
    TimerId startTimer(double interval, bool repeats, Task task) override;
    void cancelTimer(TimerId id) override;
    bool isMainThread() const override;
    Clock& clock() override { return clock_; }

    // Virtual time only: moves the clock forward, firing each due timer at its own time.
    void advance(double seconds);
    // Processes the GUI thread's events until `done` holds or `realSeconds` pass; `done` is
    // checked every 20 ms at least. For tests and for command-line style waits.
    bool runUntil(const std::function<bool()>& done, double realSeconds);

  private:
    QtMainThread(Clock& clock, VirtualClock* virtualClock);
    void fireDue();
    void rearm();
    void runQueued();

    Clock& clock_;
    VirtualClock* virtual_ = nullptr;
    std::thread::id owner_;
    QObject receiver_;
    int wakeFd_ = -1;
    std::unique_ptr<QSocketNotifier> wake_;
    QTimer timer_;
    std::mutex mutex_;
    std::deque<Task> queue_;
    TimerTable timers_;
};

}  // namespace brx
