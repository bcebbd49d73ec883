#pragma once
#include <QElapsedTimer>
#include <QTimer>

#include "platform/stall_meter.h"

namespace brx {

// Watches the Qt event loop of the thread that makes it (the GUI thread) for stalls: a coarse
// timer beats every kStallBeatMs, and a gap between two beats over kStallLimitMs is logged as
// "event loop stalled <ms> ms" (see StallMeter). stop(), or the destructor, logs the longest gap
// of the run: "longest event loop stall: <ms> ms (...)". Its cost is one timer event per beat.
class EventLoopStallWatch {
  public:
    explicit EventLoopStallWatch(int beatMs = kStallBeatMs);
    ~EventLoopStallWatch();
    EventLoopStallWatch(const EventLoopStallWatch&) = delete;
    EventLoopStallWatch& operator=(const EventLoopStallWatch&) = delete;

    // Stops beating and logs the summary (once).
    void stop();
    const StallMeter& meter() const { return meter_; }

  private:
    std::int64_t now() const { return elapsed_.nsecsElapsed(); }

    QElapsedTimer elapsed_;  // monotonic
    QTimer timer_;
    StallMeter meter_;
    bool summarised_ = false;
};

}  // namespace brx
