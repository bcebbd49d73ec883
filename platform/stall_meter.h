#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace brx {

// Stalls of a program's main thread: stretches in which its event loop answered nothing (a slow
// call on the main thread freezes the window and delays every timer and reply).
//
// A watch beats on the loop every kStallBeatMs and hands each beat's time (nanoseconds on a
// monotonic clock) to beat(). The gap between two beats is the stall's measure: the loop was busy
// for at most the gap and at least the gap less one beat, so a block of the loop is never
// reported shorter than it was. A gap over kStallLimitMs (in whole milliseconds) is a stall and is
// logged as "event loop stalled <ms> ms"; summary() gives the longest gap of the run (a quiet
// loop shows about one beat).
inline constexpr int kStallLimitMs = 100;
inline constexpr int kStallBeatMs = 50;

class StallMeter {
  public:
    // The stall in whole milliseconds when the gap since the previous beat is over the limit
    // (the line is logged); nothing for the first beat, a gap within the limit, or a clock that
    // went back.
    std::optional<int> beat(std::int64_t nowNs);
    // Starts the count again from `nowNs` without measuring the gap before it.
    void restart(std::int64_t nowNs) { last_ = nowNs; }

    int longestMs() const { return longestMs_; }
    int stalls() const { return stalls_; }
    // "longest event loop stall: 230 ms (2 over 100 ms)", or "(none over 100 ms)".
    std::string summary() const;

  private:
    std::optional<std::int64_t> last_;
    int longestMs_ = 0;
    int stalls_ = 0;
};

// The time a watch reads: a monotonic clock (a suspended machine or a changed wall clock is no
// stall).
std::int64_t steadyNanoseconds();

// A watch on a MainThread (Kite's window's QtMainThread, kitectl's EventLoopMainThread): a
// one-shot timer re-armed at every beat, so a stall gives one late beat rather than a burst of catch-up beats.
// Construct, start and destroy it on the main thread.
class MainThreadStallWatch {
  public:
    using Now = std::function<std::int64_t()>;
    explicit MainThreadStallWatch(MainThread& main, Now now = steadyNanoseconds,
                                  int beatMs = kStallBeatMs);
    ~MainThreadStallWatch();
    MainThreadStallWatch(const MainThreadStallWatch&) = delete;
    MainThreadStallWatch& operator=(const MainThreadStallWatch&) = delete;

    void start();
    // Stops beating and logs the summary (once; the destructor does it if not done).
    void stop();
    const StallMeter& meter() const { return meter_; }

  private:
    void arm();

    MainThread& main_;
    Now now_;
    double beat_;
    StallMeter meter_;
    MainThread::TimerId timer_ = 0;
    bool running_ = false;
    bool summarised_ = false;
};

}  // namespace brx
