#include "platform/qt/event_loop_stall_watch.h"

#include "platform/log.h"

namespace brx {

EventLoopStallWatch::EventLoopStallWatch(int beatMs) {
    elapsed_.start();
    meter_.restart(now());
    // A coarse timer may fire up to 5 % of its interval early or late: well within the limit.
    timer_.setTimerType(Qt::CoarseTimer);
    timer_.setInterval(beatMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { meter_.beat(now()); });
    timer_.start();
}

EventLoopStallWatch::~EventLoopStallWatch() {
    stop();
}

void EventLoopStallWatch::stop() {
    timer_.stop();
    if (summarised_) return;
    summarised_ = true;
    logLine(meter_.summary());
}

}  // namespace brx
