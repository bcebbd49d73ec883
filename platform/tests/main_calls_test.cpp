#include "platform/main_calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace brx {
namespace {

using namespace std::chrono_literals;

// A test's main thread that tells when a task has been handed to it.
class WatchedMain final : public MainThread {
  public:
    WatchedMain() : main(clock_) {}
    void post(Task task) override {
        main.post(std::move(task));
        ++posted;
    }
    void postAndWait(Task task) override { main.postAndWait(std::move(task)); }
    TimerId startTimer(double interval, bool repeats, Task task) override {
        return main.startTimer(interval, repeats, std::move(task));
    }
    void cancelTimer(TimerId id) override { main.cancelTimer(id); }
    bool isMainThread() const override { return main.isMainThread(); }
    Clock& clock() override { return clock_; }
    bool waitForPosts(int n) {
        for (int i = 0; i < 1000 && posted < n; ++i) std::this_thread::sleep_for(5ms);
        return posted >= n;
    }

    VirtualClock clock_;
    ManualMainThread main;
    std::atomic<int> posted{0};
};

TEST(MainCalls, AWorkersCallRunsOnTheMainThreadAndWaitsForIt) {
    WatchedMain main;
    MainCalls calls(main);
    std::atomic<bool> ran{false}, onMain{false};
    auto worker = std::async(std::launch::async, [&] {
        return calls.call([&] {
            onMain = main.isMainThread();
            ran = true;
        });
    });
    ASSERT_TRUE(main.waitForPosts(1));
    EXPECT_EQ(worker.wait_for(50ms), std::future_status::timeout) << "returned before the task ran";
    EXPECT_FALSE(ran);
    main.main.runPending();
    EXPECT_TRUE(worker.get());
    EXPECT_TRUE(ran);
    EXPECT_TRUE(onMain);
    // On the main thread itself the task runs at once.
    bool direct = false;
    EXPECT_TRUE(calls.call([&] { direct = true; }));
    EXPECT_TRUE(direct);
}

// The main thread, about to join a worker that waits for it, stops the calls: the worker is
// released, its task never runs (also not when the main thread runs its queue later), and
// further calls return at once without handing anything over, until resumed.
TEST(MainCalls, StoppingReleasesAWaitingWorkerAndDropsItsTask) {
    WatchedMain main;
    MainCalls calls(main);
    std::atomic<bool> ran{false};
    auto worker = std::async(std::launch::async, [&] { return calls.call([&] { ran = true; }); });
    ASSERT_TRUE(main.waitForPosts(1));
    calls.stop();
    ASSERT_EQ(worker.wait_for(5s), std::future_status::ready) << "the worker still waits";
    EXPECT_FALSE(worker.get());
    main.main.runPending();
    EXPECT_FALSE(ran) << "a dropped task ran after all";

    auto late = std::async(std::launch::async, [&] { return calls.call([&] { ran = true; }); });
    ASSERT_EQ(late.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(late.get());
    EXPECT_EQ(main.posted, 1) << "a call after the stop was handed to the main thread";

    calls.resume();
    auto again = std::async(std::launch::async, [&] { return calls.call([&] { ran = true; }); });
    ASSERT_TRUE(main.waitForPosts(2));
    main.main.runPending();
    EXPECT_TRUE(again.get());
    EXPECT_TRUE(ran);
}

// A task that has started is finished and waited for, even when the stop comes while it runs.
TEST(MainCalls, ATaskAlreadyRunningIsWaitedFor) {
    WatchedMain main;
    MainCalls calls(main);
    std::atomic<bool> finished{false};
    auto worker = std::async(std::launch::async, [&] {
        return calls.call([&] {
            calls.stop();
            finished = true;
        });
    });
    ASSERT_TRUE(main.waitForPosts(1));
    main.main.runPending();
    EXPECT_TRUE(worker.get());
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace brx
