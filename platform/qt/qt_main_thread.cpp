#include "platform/qt/qt_main_thread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <chrono>
#include <cmath>
#include <limits>

namespace brx {

QtMainThread::QtMainThread() : clock_(RealClock::shared()), owner_(std::this_thread::get_id()) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &receiver_, [this] { fireDue(); });
}

QtMainThread::QtMainThread(VirtualClock& clock)
    : clock_(clock), virtual_(&clock), owner_(std::this_thread::get_id()) {}

QtMainThread::~QtMainThread() { timer_.stop(); }

void QtMainThread::post(Task task) {
    QMetaObject::invokeMethod(&receiver_, std::move(task), Qt::QueuedConnection);
}

void QtMainThread::postAndWait(Task task) {
    if (isMainThread()) {
        task();
        return;
    }
    QMetaObject::invokeMethod(&receiver_, std::move(task), Qt::BlockingQueuedConnection);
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
