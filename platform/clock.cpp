/*
 * Supplies clocks and main-thread task runners. RealClock reads wall time and really sleeps, while
 * VirtualClock only moves when told. TimerTable holds the timers, and takeDue hands out the
 * earliest due one. ManualMainThread runs posted tasks and timers only when its owner calls
 * runPending, advance or runUntil, moving its VirtualClock to each timer's due time.
 * EventLoopMainThread runs them inside run() until quit(). Both runners hold mutex_ only around
 * the queue and the timers, and release it while a task runs, so tasks may post work or start
 * timers.
 */
#include "platform/clock.h"

#include <algorithm>
#include <chrono>

namespace brx {

RealClock& RealClock::shared() {
    // This function-local static is created once, on first use, and its initialisation is
    // thread-safe.
    static RealClock clock;
    return clock;
}

double RealClock::now() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void RealClock::sleepFor(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The base version ignores the condition variable: it releases the lock, sleeps for the full time
// through sleepFor, then locks again, so a notification cannot end the wait early.
void Clock::waitOn(std::condition_variable&, std::unique_lock<std::mutex>& lock, double seconds) {
    lock.unlock();
    sleepFor(seconds);
    lock.lock();
}

void RealClock::waitOn(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                       double seconds) {
    // This returns on a notification, on timeout or on a spurious wake. Non-positive seconds
    // return at once, still holding the lock.
    if (seconds > 0) cv.wait_for(lock, std::chrono::duration<double>(seconds));
}

double VirtualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void VirtualClock::sleepFor(double seconds) {
    std::lock_guard lock(mutex_);
    // Non-positive seconds leave virtual time unchanged, whereas set() may also move it backwards.
    if (seconds > 0) now_ += seconds;
}

void VirtualClock::set(double t) {
    std::lock_guard lock(mutex_);
    now_ = t;
}

// --- timers ---

MainThread::TimerId TimerTable::add(double due, double interval, bool repeats,
                                    MainThread::Task task) {
    // Ids come from a counter, so each timer added gets a new id. Cancelling an unknown or
    // finished id erases nothing.
    MainThread::TimerId id = nextId_++;
    timers_[id] =
        Timer{due, interval, repeats, std::make_shared<MainThread::Task>(std::move(task))};
    return id;
}

void TimerTable::cancel(MainThread::TimerId id) {
    timers_.erase(id);
}

// The timer chosen has the smallest due time at or before limit. A repeating timer with a positive
// interval moves on from its old due time, not from now, so with due 10, interval 5 and limit 22
// it is taken at 10, 15 and 20 and left at 25. The task is shared, so it survives being cancelled
// while it runs.
bool TimerTable::takeDue(double limit, std::shared_ptr<MainThread::Task>& task, double& due) {
    auto best = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.due <= limit && (best == timers_.end() || it->second.due < best->second.due))
            best = it;
    if (best == timers_.end()) return false;
    task = best->second.task;
    due = best->second.due;
    if (best->second.repeats && best->second.interval > 0)
        best->second.due += best->second.interval;
    else
        timers_.erase(best);
    return true;
}

bool TimerTable::earliest(double& due) const {
    bool any = false;
    for (const auto& [id, t] : timers_) {
        // When there are no timers, due is left untouched and the answer is false.
        if (!any || t.due < due) due = t.due;
        any = true;
    }
    return any;
}

// --- manual main thread ---

ManualMainThread::ManualMainThread(VirtualClock& clock)
    : clock_(clock), owner_(std::this_thread::get_id()) {}

void ManualMainThread::post(Task task) {
    // Notified under the lock, as EventLoopMainThread::post does.
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    cv_.notify_all();
}

void ManualMainThread::postAndWait(Task task) {
    // On the owner thread the task runs directly, since waiting there for itself would never end.
    // Otherwise the flag and the lock pair are shared with the posted wrapper.
    if (isMainThread()) {
        task();
        return;
    }
    auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto flag = std::make_shared<bool>(false);
    post([task = std::move(task), done, flag] {
        task();
        std::lock_guard lock(done->first);
        *flag = true;
        done->second.notify_all();
    });
    std::unique_lock lock(done->first);
    done->second.wait(lock, [&] { return *flag; });
}

MainThread::TimerId ManualMainThread::startTimer(double interval, bool repeats, Task task) {
    std::lock_guard lock(mutex_);
    // The due time is counted on the virtual clock, so the timer fires only when advance reaches
    // it.
    return timers_.add(clock_.now() + interval, interval, repeats, std::move(task));
}

void ManualMainThread::cancelTimer(TimerId id) {
    std::lock_guard lock(mutex_);
    timers_.cancel(id);
}

bool ManualMainThread::isMainThread() const {
    return std::this_thread::get_id() == owner_.load();
}

// The queue is swapped out repeatedly until it is empty, so tasks posted by running tasks also run
// in this call. The count covers all of them, and the tasks run without the lock.
size_t ManualMainThread::runPending() {
    size_t count = 0;
    for (;;) {
        std::vector<Task> batch;
        {
            std::lock_guard lock(mutex_);
            batch.swap(queue_);
        }
        if (batch.empty()) return count;
        for (auto& t : batch) {
            t();
            ++count;
        }
    }
}

void ManualMainThread::advance(double seconds) {
    // The target is fixed before anything runs. Timers then fire in due order, each with the clock
    // first set to its due time and followed by the tasks it posted. For example, with now 0,
    // advance(10) and a repeating 3-second timer, it fires at 3, 6 and 9, and the clock ends at
    // 10.
    const double target = clock_.now() + seconds;
    runPending();
    for (;;) {
        std::shared_ptr<Task> task;
        double due = 0;
        {
            std::lock_guard lock(mutex_);
            if (!timers_.takeDue(target, task, due)) break;
        }
        // The clock never moves backwards: a timer that is already overdue runs at the current
        // time.
        if (due > clock_.now()) clock_.set(due);
        (*task)();
        runPending();
    }
    if (clock_.now() < target) clock_.set(target);
}

bool ManualMainThread::runUntil(const std::function<bool()>& done, double realSeconds) {
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(realSeconds));
    for (;;) {
        runPending();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) {
            runPending();
            return done();
        }
        // The condition may also turn true without a task (a server or a phone outside this
        // process): it is checked again at least every 20 ms.
        std::unique_lock lock(mutex_);
        // The wait ends early once a task is posted, and never lasts past the real deadline.
        cv_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                    std::chrono::milliseconds(20)),
                       [&] { return !queue_.empty(); });
    }
}

// --- real event loop ---

EventLoopMainThread::EventLoopMainThread() : owner_(std::this_thread::get_id()) {}

void EventLoopMainThread::post(Task task) {
    // Notified under the lock: once the lock is free the loop may run the task, end, and the
    // object may be gone, so the poster must not touch it after unlocking.
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    cv_.notify_all();
}

void EventLoopMainThread::postAndWait(Task task) {
    if (isMainThread()) {
        task();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    // The task captures these locals by reference; this call does not return before finished is
    // set under m.
    post([&] {
        task();
        std::lock_guard lock(m);
        finished = true;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return finished; });
}

MainThread::TimerId EventLoopMainThread::startTimer(double interval, bool repeats, Task task) {
    std::lock_guard lock(mutex_);
    const TimerId id =
        timers_.add(RealClock::shared().now() + interval, interval, repeats, std::move(task));
    cv_.notify_all();  // under the lock, as in post()
    return id;
}

void EventLoopMainThread::cancelTimer(TimerId id) {
    std::lock_guard lock(mutex_);
    timers_.cancel(id);
}

bool EventLoopMainThread::isMainThread() const {
    return std::this_thread::get_id() == owner_.load();
}

void EventLoopMainThread::run() {
    // The thread that calls run becomes the owner that isMainThread compares against, in place of
    // the constructing thread.
    owner_.store(std::this_thread::get_id());
    std::unique_lock lock(mutex_);
    quit_ = false;
    // Each round runs all posted tasks as one batch, otherwise at most one due timer, otherwise
    // sleeps until the earliest timer or a notification. Posted tasks therefore go before due
    // timers.
    while (!quit_) {
        if (!queue_.empty()) {
            std::vector<Task> batch;
            batch.swap(queue_);
            lock.unlock();
            for (auto& t : batch) t();
            lock.lock();
            continue;
        }
        std::shared_ptr<Task> task;
        double due = 0;
        if (timers_.takeDue(RealClock::shared().now(), task, due)) {
            lock.unlock();
            (*task)();
            lock.lock();
            continue;
        }
        double next = 0;
        if (timers_.earliest(next)) {
            double wait = next - RealClock::shared().now();
            // A timer already past due waits zero, so the next round takes it.
            cv_.wait_for(lock, std::chrono::duration<double>(wait > 0 ? wait : 0));
        } else {
            cv_.wait(lock);
        }
    }
}

void EventLoopMainThread::quit() {
    {
        std::lock_guard lock(mutex_);
        // The loop sees the flag only once its current batch or timer task has finished.
        quit_ = true;
    }
    cv_.notify_all();
}

// check runs on every tick. The first true, or the rounds-th false, ends the poll by cancelling
// the timer and calling finished once with the result: with rounds 3 and a check that always
// fails, finished(false) comes on the third tick. rounds of 0 or less ends after the first false.
// over stops the task from acting if it runs again after the end. Cancelling the returned id
// before the end means finished is never called.
MainThread::TimerId pollEvery(MainThread& main, double interval, int rounds,
                              std::function<bool()> check, std::function<void(bool)> finished) {
    struct State {
        int left;
        MainThread::TimerId id = 0;
        bool over = false;
    };
    auto state = std::make_shared<State>(State{rounds});
    // Only a raw pointer is captured, so the MainThread must outlive the timer.
    MainThread* mt = &main;
    state->id = main.startTimer(
        interval, true, [state, mt, check = std::move(check), finished = std::move(finished)] {
            if (state->over) return;
            bool ok = check();
            if (ok || --state->left <= 0) {
                state->over = true;
                mt->cancelTimer(state->id);
                finished(ok);
            }
        });
    return state->id;
}

}  // namespace brx
