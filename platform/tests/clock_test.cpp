/*
 * Checks the main-thread machinery. A ManualMainThread on a VirtualClock runs timers and polls in
 * virtual time without real waiting. Work posted from a worker runs on the main thread. An
 * EventLoopMainThread runs posted tasks and timers until quit. Closing a ResultBoard ends every
 * wait on it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/result_board.h"

namespace brx {

TEST(VirtualTime, ThirtyOneSecondPollsRunInstantly) {
    VirtualClock clock;
    ManualMainThread main(clock);
    const double start = clock.now();
    int rounds = 0;
    std::optional<bool> result;
    auto wall = std::chrono::steady_clock::now();
    // Polls every 1.0 s for at most 30 rounds; the check succeeds only at round 100, so it never
    // succeeds here.
    pollEvery(
        main, 1.0, 30, [&] { return ++rounds == 100; }, [&](bool ok) { result = ok; });
    main.advance(29.5);
    // Rounds fall at 1, 2, … 29 s, so an advance of 29.5 s covers 29 of them.
    EXPECT_EQ(rounds, 29);
    EXPECT_FALSE(result);
    main.advance(60);
    EXPECT_EQ(rounds, 30);  // no round after the last one
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    // advance() moves the clock the full amount even once no timer is left: 29.5 + 60 = 89.5.
    EXPECT_DOUBLE_EQ(clock.now() - start, 89.5);
    EXPECT_LT(std::chrono::steady_clock::now() - wall, std::chrono::seconds(1));
}

TEST(VirtualTime, PollStopsAtFirstSuccess) {
    VirtualClock clock;
    ManualMainThread main(clock);
    int rounds = 0;
    std::optional<bool> result;
    double endedAt = 0;
    const double start = clock.now();
    pollEvery(
        main, 1.0, 30, [&] { return ++rounds == 3; },
        [&](bool ok) {
            result = ok;
            endedAt = clock.now();
        });
    main.advance(100);
    EXPECT_EQ(rounds, 3);
    EXPECT_TRUE(result.value_or(false));
    // The third round succeeds at 3.0 s, and no round follows it although 100 s pass.
    EXPECT_DOUBLE_EQ(endedAt - start, 3.0);
}

TEST(VirtualTime, TimersFireInOrderAtTheirOwnTime) {
    VirtualClock clock;
    ManualMainThread main(clock);
    const double start = clock.now();
    std::vector<std::pair<int, double>> fired;
    main.startTimer(1200, false, [&] { fired.push_back({1, clock.now() - start}); });
    auto id = main.startTimer(5, true, [&] { fired.push_back({2, clock.now() - start}); });
    // At 12 the repeating timer is cancelled, so it fires only at 5 and 10, and the one-shot timer
    // at 1200 still fires after them.
    main.startTimer(12, false, [&] { main.cancelTimer(id); });
    main.advance(2000);
    std::vector<std::pair<int, double>> want = {{2, 5}, {2, 10}, {1, 1200}};
    EXPECT_EQ(fired, want);
}

TEST(VirtualTime, PostAndWaitFromWorkerRunsOnMainThread) {
    VirtualClock clock;
    ManualMainThread main(clock);
    bool ranOnMain = false, workerDone = false;
    std::thread worker([&] {
        main.postAndWait([&] { ranOnMain = main.isMainThread(); });
        main.post([&] { workerDone = true; });
    });
    // runUntil runs main-thread tasks until the worker's last post has run.
    EXPECT_TRUE(main.runUntil([&] { return workerDone; }));
    worker.join();
    EXPECT_TRUE(ranOnMain);
}

TEST(EventLoop, RunsPostedTasksAndTimersUntilQuit) {
    EventLoopMainThread loop;
    std::vector<int> order;
    loop.post([&] { order.push_back(1); });
    loop.startTimer(0.01, false, [&] {
        order.push_back(3);
        loop.quit();
    });
    // The worker's postAndWait blocks until the loop runs its task; the timer's quit() lets run()
    // return so that the thread can be joined.
    std::thread t([&] { loop.postAndWait([&] { order.push_back(2); }); });
    loop.run();
    t.join();
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order.back(), 3);
}

// Closing the board ends a wait on the real clock at once (an hour-long wait that close() did
// not end would hold the test until its time limit); a filed answer is still handed out, and a
// wait that starts after the close ends at once too.
TEST(ResultBoard, CloseEndsEveryWaitWithNoAnswer) {
    ResultBoard board;
    board.file("filed", "answer");
    std::optional<nlohmann::json> waited = nlohmann::json("not ended");
    std::thread waiter([&] {
        waited = board.await("1210000", RealClock::shared(), 3600, 3600,
                             [](const nlohmann::json& v) { return !v.is_null(); });
    });
    // Closing the board ends the waiter's hour-long wait at once with no value.
    board.close();
    waiter.join();
    EXPECT_FALSE(waited);
    EXPECT_FALSE(board.await("1210000", RealClock::shared(), 3600, 3600,
                             [](const nlohmann::json&) { return true; }));
    const auto filed = board.await("filed", RealClock::shared(), 3600, 3600,
                                   [](const nlohmann::json&) { return true; });
    ASSERT_TRUE(filed);
    EXPECT_EQ(*filed, "answer");
}

}  // namespace brx
