/*
 * Checks QtMainThread on a real QCoreApplication: workers post tasks and wait for them, tasks
 * still run inside a modal task's nested loop, and real timers fire or stay cancelled. A
 * VirtualClock-driven instance fires its timers only when advanced. Each test drives the loop with
 * runUntil, whose limit turns a hang into a failure.
 */
#include "platform/qt/qt_main_thread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <thread>
#include <vector>

namespace brx {
namespace {

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "platform_qt_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

TEST(QtMainThread, WorkersPostInOrderAndWaitForTheGuiThread) {
    app();
    QtMainThread main;
    std::vector<int> order;
    std::vector<bool> onMain;
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i)
            main.post([&, i] {
                order.push_back(i);
                onMain.push_back(main.isMainThread());
            });
        int value = 0;
        main.postAndWait([&] { value = 42; });
        // postAndWait returned: the task ran, after the earlier posts.
        EXPECT_EQ(value, 42);
        main.post([&] { order.push_back(99); });
    });
    ASSERT_TRUE(main.runUntil([&] { return order.size() == 6; }, 10));
    worker.join();
    // 99 comes last because it is posted only after postAndWait returned, and that waited task
    // itself ran after the five earlier posts.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 99}));
    for (bool b : onMain) EXPECT_TRUE(b);
}

// A modal popup runs a nested event loop inside a task: tasks posted meanwhile (by a worker that
// waits for them) still run, inside it.
TEST(QtMainThread, TasksRunInsideTheNestedLoopOfAModalTask) {
    app();
    QtMainThread main;
    std::vector<std::string> order;
    bool nestedDone = false;
    std::thread worker;
    main.post([&] {
        order.push_back("modal opens");
        QEventLoop modal;
        // The worker starts inside the modal task, so its postAndWait can only be served by the
        // nested loop. If tasks ran only in the outer loop, "worker's task" would come after
        // "modal closed", once the safety timer ended the modal.
        worker = std::thread([&] {
            main.postAndWait([&] { order.push_back("worker's task"); });
            main.post([&] { modal.quit(); });
        });
        // A safety net: a loop never woken would end the test here instead of hanging.
        QTimer::singleShot(5000, &modal, &QEventLoop::quit);
        modal.exec();
        order.push_back("modal closed");
        nestedDone = true;
    });
    ASSERT_TRUE(main.runUntil([&] { return nestedDone; }, 10));
    worker.join();
    EXPECT_EQ(order, (std::vector<std::string>{"modal opens", "worker's task", "modal closed"}));
}

TEST(QtMainThread, RealTimersFireOnTheGuiThreadAndCancelledOnesNever) {
    app();
    QtMainThread main;
    int fired = 0, cancelled = 0, repeats = 0;
    main.startTimer(0.01, false, [&] { ++fired; });
    const auto id = main.startTimer(0.02, false, [&] { ++cancelled; });
    main.cancelTimer(id);
    // Declared before startTimer so the lambda, which captures it by reference, reads the id
    // assigned here when it cancels itself on the third firing.
    MainThread::TimerId repeating = 0;
    repeating = main.startTimer(0.005, true, [&] {
        if (++repeats == 3) main.cancelTimer(repeating);
    });
    // A timer started from a worker thread fires too.
    std::thread([&] { main.startTimer(0.01, false, [&] { ++fired; }); }).join();
    ASSERT_TRUE(main.runUntil([&] { return fired == 2 && repeats == 3; }, 10));
    // Running the loop a little longer after the condition lets a wrongly fired cancelled timer,
    // or a fourth repeat, show in the checks below.
    main.runUntil([] { return false; }, 0.1);
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(repeats, 3);
}

TEST(QtMainThread, VirtualTimersFireOnlyWhenAdvancedEachAtItsTime) {
    app();
    VirtualClock clock(1000);
    QtMainThread main(clock);
    std::vector<std::pair<std::string, double>> fired;
    main.startTimer(60, false, [&] { fired.push_back({"once", clock.now()}); });
    main.startTimer(25, true, [&] { fired.push_back({"every", clock.now()}); });
    main.runUntil([] { return false; }, 0.1);
    EXPECT_TRUE(fired.empty()) << "virtual timers fired without advancing";
    main.advance(61);
    const std::vector<std::pair<std::string, double>> expected = {
        {"every", 1025}, {"every", 1050}, {"once", 1060}};
    EXPECT_EQ(fired, expected);
    EXPECT_DOUBLE_EQ(clock.now(), 1061);
}

}  // namespace
}  // namespace brx
