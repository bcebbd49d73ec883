#include "platform/qt/qt_main_thread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QSocketNotifier>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <chrono>
#include <cmath>
#include <limits>

namespace brx {

QtMainThread::QtMainThread() : QtMainThread(RealClock::shared(), nullptr) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &receiver_, [this] { fireDue(); });
}

QtMainThread::QtMainThread(VirtualClock& clock) : QtMainThread(clock, &clock) {}

// Posting threads wake the GUI thread through an eventfd watched by a socket notifier: the
// hand-over is a write and a read of a file descriptor and a standard mutex, all of which the
// thread sanitizer sees (a queued Qt event or functor is released by Qt's own atomics, which it
// does not see).
QtMainThread::QtMainThread(Clock& clock, VirtualClock* virtualClock)
    : clock_(clock),
      virtual_(virtualClock),
      owner_(std::this_thread::get_id()),
      wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (wakeFd_ < 0) throw std::runtime_error("eventfd failed");
    wake_ = std::make_unique<QSocketNotifier>(wakeFd_, QSocketNotifier::Read);
    QObject::connect(wake_.get(), &QSocketNotifier::activated, &receiver_, [this] { runQueued(); });
}

QtMainThread::~QtMainThread() {
    timer_.stop();
    wake_.reset();
    ::close(wakeFd_);
}

void QtMainThread::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    const std::uint64_t one = 1;
    while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// Runs the queued tasks one by one. A task that opens a modal popup runs a nested event loop,
// in which the notifier fires again for tasks posted meanwhile: they run inside it, in order.
void QtMainThread::runQueued() {
    std::uint64_t count = 0;
    while (::read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
    for (;;) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
    }
}

void QtMainThread::postAndWait(Task task) {
    if (isMainThread()) {
        task();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    post([&] {
        task();
        std::lock_guard lock(doneMutex);
        done = true;
        doneCv.notify_all();
    });
    std::unique_lock lock(doneMutex);
    doneCv.wait(lock, [&] { return done; });
}

MainThread::TimerId QtMainThread::startTimer(double interval, bool repeats, Task task) {
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = timers_.add(clock_.now() + interval, interval, repeats, std::move(task));
    }
    if (isMainThread())
        rearm();
    else
        post([this] { rearm(); });
    return id;
}

void QtMainThread::cancelTimer(TimerId id) {
    std::lock_guard lock(mutex_);
    timers_.cancel(id);
}

bool QtMainThread::isMainThread() const { return std::this_thread::get_id() == owner_; }

void QtMainThread::fireDue() {
    for (;;) {
        std::shared_ptr<Task> task;
        double due = 0;
        {
            std::lock_guard lock(mutex_);
            if (!timers_.takeDue(clock_.now(), task, due)) break;
        }
        (*task)();
    }
    rearm();
}

void QtMainThread::rearm() {
    if (virtual_) return;
    double due = 0;
    {
        std::lock_guard lock(mutex_);
        if (!timers_.earliest(due)) {
            timer_.stop();
            return;
        }
    }
    const double ms = std::max(0.0, std::ceil((due - clock_.now()) * 1000.0));
    timer_.start(static_cast<int>(std::min(ms, double(std::numeric_limits<int>::max()))));
}

void QtMainThread::advance(double seconds) {
    if (!virtual_) return;
    const double target = clock_.now() + seconds;
    QCoreApplication::processEvents();
    for (;;) {
        std::shared_ptr<Task> task;
        double due = 0;
        {
            std::lock_guard lock(mutex_);
            if (!timers_.takeDue(target, task, due)) break;
        }
        if (due > virtual_->now()) virtual_->set(due);
        (*task)();
        QCoreApplication::processEvents();
    }
    if (virtual_->now() < target) virtual_->set(target);
}

bool QtMainThread::runUntil(const std::function<bool()>& done, double realSeconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(realSeconds));
    for (;;) {
        QCoreApplication::processEvents();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return done();
        // Events for 20 ms (tasks posted meanwhile run at once), then the condition again: it
        // may turn true without a task, through a server or a phone outside this process.
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

}  // namespace brx
