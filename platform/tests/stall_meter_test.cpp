// The stall meter over given beat times, and the watch on a main thread in virtual time.
#include "platform/stall_meter.h"

#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/tests/stall_log_capture.h"

namespace brx {
namespace {

constexpr std::int64_t kMs = 1'000'000;

using LogCapture = test::StallLogCapture;

struct MeterRow {
    const char* name;
    std::vector<std::int64_t> beatsNs;
    std::vector<int> stalls;  // logged, in order
    int longestMs;
    const char* summary;
};
void PrintTo(const MeterRow& row, std::ostream* os) {
    *os << row.name;
}

class StallMeterTable : public ::testing::TestWithParam<MeterRow> {};

TEST_P(StallMeterTable, LogsEachGapOverTheLimitAndTheLongest) {
    const auto& row = GetParam();
    LogCapture log;
    StallMeter meter;
    std::vector<int> returned;
    for (const auto t : row.beatsNs)
        if (const auto stall = meter.beat(t)) returned.push_back(*stall);
    EXPECT_EQ(log.stalls(), row.stalls);
    EXPECT_EQ(returned, row.stalls);
    EXPECT_EQ(meter.stalls(), static_cast<int>(row.stalls.size()));
    EXPECT_EQ(meter.longestMs(), row.longestMs);
    EXPECT_EQ(meter.summary(), row.summary);
}

INSTANTIATE_TEST_SUITE_P(
    Beats, StallMeterTable,
    ::testing::Values(
        MeterRow{"NoBeat", {}, {}, 0, "longest event loop stall: 0 ms (none over 100 ms)"},
        MeterRow{"OneBeatHasNoGap",
                 {5 * kMs},
                 {},
                 0,
                 "longest event loop stall: 0 ms (none over 100 ms)"},
        MeterRow{"QuietLoop",
                 {0, 50 * kMs, 101 * kMs, 150 * kMs, 203 * kMs},
                 {},
                 53,
                 "longest event loop stall: 53 ms (none over 100 ms)"},
        // 100 ms is the limit itself; a fraction over it still reads 100 in whole ms.
        MeterRow{"AtTheLimit",
                 {0, 100 * kMs, 200 * kMs + 999'999},
                 {},
                 100,
                 "longest event loop stall: 100 ms (none over 100 ms)"},
        MeterRow{"JustOver",
                 {0, 101 * kMs},
                 {101},
                 101,
                 "longest event loop stall: 101 ms (1 over 100 ms)"},
        // Rounded down, never up: 299.9 ms reads 299.
        MeterRow{"RoundedDown",
                 {0, 50 * kMs, 349 * kMs + 900'000},
                 {299},
                 299,
                 "longest event loop stall: 299 ms (1 over 100 ms)"},
        MeterRow{"TwoStallsTheLongestKept",
                 {0, 50 * kMs, 530 * kMs, 580 * kMs, 790 * kMs, 840 * kMs},
                 {480, 210},
                 480,
                 "longest event loop stall: 480 ms (2 over 100 ms)"},
        // A clock that goes back (it should not: the watches read a monotonic one) is no
        // stall, and the count goes on from the new time.
        MeterRow{"ClockBack",
                 {1000 * kMs, 400 * kMs, 450 * kMs},
                 {},
                 50,
                 "longest event loop stall: 50 ms (none over 100 ms)"}),
    [](const ::testing::TestParamInfo<MeterRow>& info) { return std::string(info.param.name); });

TEST(StallMeter, RestartLeavesOutTheTimeBefore) {
    LogCapture log;
    StallMeter meter;
    meter.beat(0);
    meter.restart(5000 * kMs);  // e.g. the loop started long after the watch was made
    EXPECT_FALSE(meter.beat(5050 * kMs));
    EXPECT_EQ(meter.longestMs(), 50);
    EXPECT_TRUE(log.stalls().empty());
}

// The watch on a main thread, in virtual time: a task that holds the loop for 300 ms gives one
// stall line at least that long; beats on a quiet loop give none.
class MainThreadStallWatchTest : public ::testing::Test {
  protected:
    VirtualClock clock;
    ManualMainThread main{clock};
    MainThreadStallWatch watch{main, [this] {
                                   return static_cast<std::int64_t>(clock.now() * 1e9 + 0.5) -
                                          static_cast<std::int64_t>(1e15);
                               }};
};

TEST_F(MainThreadStallWatchTest, ABlockingTaskGivesOneStallLine) {
    LogCapture log;
    watch.start();
    main.advance(0.5);
    main.post([this] { clock.sleepFor(0.3); });  // a slow call on the main thread
    main.advance(0.5);
    watch.stop();
    const auto stalls = log.stalls();
    ASSERT_EQ(stalls.size(), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_GE(stalls[0], 300);
    EXPECT_EQ(watch.meter().longestMs(), stalls[0]);
    EXPECT_EQ(log.lines().back(), watch.meter().summary());
    EXPECT_NE(log.lines().back().find("(1 over 100 ms)"), std::string::npos);
}

TEST_F(MainThreadStallWatchTest, AQuietLoopGivesNone) {
    LogCapture log;
    watch.start();
    main.advance(2.0);
    watch.stop();
    watch.stop();  // the summary once
    EXPECT_TRUE(log.stalls().empty());
    ASSERT_EQ(log.lines().size(), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(log.lines()[0], "longest event loop stall: 50 ms (none over 100 ms)");
    // Stopped: no more beats.
    main.advance(1.0);
    EXPECT_EQ(log.lines().size(), 1u);
}

}  // namespace
}  // namespace brx
