/*
 * Turns readings of a monotonic clock into stall reports. MainThreadStallWatch re-arms a one-shot
 * timer on the main thread and hands each firing's time to its StallMeter. The meter keeps the
 * longest gap and counts the gaps over the limit. stop() ends the timer and logs the meter's
 * summary once.
 */
#include "platform/stall_meter.h"

#include "platform/log.h"

namespace brx {

std::optional<int> StallMeter::beat(std::int64_t nowNs) {
    const auto last = last_;
    // The new time becomes the baseline before any check, so after the clock goes back, the next
    // beat measures from this reading.
    last_ = nowNs;
    if (!last || nowNs < *last) return std::nullopt;
    // Whole milliseconds, rounded down: a gap is never reported longer than it was measured.
    const int gapMs = static_cast<int>((nowNs - *last) / 1'000'000);
    if (gapMs > longestMs_) longestMs_ = gapMs;
    // Example: beats at 0 and 230,500,000 ns give 230 ms, which is a stall; a gap of exactly 100
    // ms is not one, though it still counts toward the longest.
    if (gapMs <= kStallLimitMs) return std::nullopt;
    ++stalls_;
    logf("event loop stalled %d ms", gapMs);
    return gapMs;
}

std::string StallMeter::summary() const {
    return format("longest event loop stall: %d ms (%s over %d ms)", longestMs_,
                  stalls_ ? std::to_string(stalls_).c_str() : "none", kStallLimitMs);
}

std::int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

MainThreadStallWatch::MainThreadStallWatch(MainThread& main, Now now, int beatMs)
    : main_(main), now_(std::move(now)), beat_(beatMs / 1000.0) {}

MainThreadStallWatch::~MainThreadStallWatch() {
    stop();
}

void MainThreadStallWatch::start() {
    if (running_) return;
    running_ = true;
    meter_.restart(now_());
    arm();
}

void MainThreadStallWatch::arm() {
    timer_ = main_.startTimer(beat_, false, [this] {
        timer_ = 0;
        if (!running_) return;
        meter_.beat(now_());
        arm();
    });
}

void MainThreadStallWatch::stop() {
    running_ = false;
    if (timer_) main_.cancelTimer(timer_);
    timer_ = 0;
    // A watch that was never started still logs one summary, from stop() or from its destructor.
    if (summarised_) return;
    summarised_ = true;
    logLine(meter_.summary());
}

}  // namespace brx
