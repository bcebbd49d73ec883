// The stall watch on a real Qt event loop (Kite's window's main thread): a call that blocks the
// loop for 300 ms gives one stall line at least that long, also inside a nested loop (a modal
// dialog's); a quiet loop gives none. No upper bound on any time is asserted.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "platform/qt/qt_main_thread.h"
#include "platform/stall_meter.h"
#include "platform/tests/stall_log_capture.h"

namespace brx {
namespace {

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "stall_watch_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

using LogCapture = test::StallLogCapture;

// Runs the loop for `ms` of real time.
void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void block(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TEST(EventLoopStallWatch, ABlockedLoopGivesOneStallLineAtLeastAsLong) {
    app();
    LogCapture log;
    QtMainThread main;
    MainThreadStallWatch watch(main);
    watch.start();
    spin(200);
    QTimer::singleShot(0, [] { block(300); });
    spin(300);
    watch.stop();
    const auto stalls = log.stalls();
    ASSERT_EQ(stalls.size(), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_GE(stalls[0], 300);
    EXPECT_GE(watch.meter().longestMs(), 300);
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back(), watch.meter().summary());
    EXPECT_NE(log.lines().back().find("longest event loop stall: "), std::string::npos);
}

// A modal dialog runs a loop of its own: the watch beats there too.
TEST(EventLoopStallWatch, BeatsInsideANestedLoop) {
    app();
    LogCapture log;
    QtMainThread main;
    MainThreadStallWatch watch(main);
    watch.start();
    QTimer::singleShot(0, [] {
        QEventLoop nested;
        QTimer::singleShot(100, [] { block(250); });
        QTimer::singleShot(500, &nested, &QEventLoop::quit);
        nested.exec();
    });
    spin(700);
    watch.stop();
    const auto stalls = log.stalls();
    ASSERT_EQ(stalls.size(), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_GE(stalls[0], 250);
}

TEST(EventLoopStallWatch, AQuietLoopGivesNoStallLine) {
    app();
    LogCapture log;
    {
        QtMainThread main;
    MainThreadStallWatch watch(main);
    watch.start();
        spin(500);
        // Beats came: the summary's longest is the gap between two of them.
        EXPECT_GT(watch.meter().longestMs(), 0);
    }  // the summary is logged when the watch goes
    EXPECT_TRUE(log.stalls().empty()) << ::testing::PrintToString(log.lines());
    ASSERT_EQ(log.lines().size(), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_NE(log.lines()[0].find("(none over 100 ms)"), std::string::npos) << log.lines()[0];
}

}  // namespace
}  // namespace brx
