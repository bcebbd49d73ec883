#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/worker_threads.h"

namespace brx {

TEST(WorkerThreads, DestructionWaitsForRunningThreadsAndReleasesTheirTasks) {
    std::atomic<int> ran{0};
    auto held = std::make_shared<int>(7);
    {
        WorkerThreads threads;
        for (int i = 0; i < 4; ++i)
            threads.start([&ran, held] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ++ran;
            });
    }
    EXPECT_EQ(ran.load(), 4);
    EXPECT_EQ(held.use_count(), 1);  // every task's captures are gone
}

TEST(WorkerThreads, JoinAllOnOneOfTheThreadsWaitsForTheOthersAndLeavesItself) {
    std::atomic<bool> innerDone{false}, outerJoined{false};
    WorkerThreads threads;
    threads.start([&] {
        threads.start([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            innerDone = true;
        });
        threads.joinAll();  // must neither deadlock nor throw on its own thread
        outerJoined = true;
    });
    while (!outerJoined) std::this_thread::yield();
    threads.joinAll();
    EXPECT_TRUE(innerDone);
}

// A task that waits on the thread that posts the next one (as a flow step waits on the main
// thread for a popup's answer) must not hold that thread up: posting returns at once, and the
// tasks still run one after another, in order.
TEST(SerialWorker, PostingNeverWaitsForTheRunningTaskAndTasksRunInOrder) {
    std::mutex mutex;
    std::condition_variable cv;
    bool answered = false;
    std::vector<int> order;
    {
        SerialWorker worker;
        worker.post([&] {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return answered; });  // waits for this thread's answer below
            order.push_back(1);
        });
        worker.post([&] {
            std::lock_guard lock(mutex);
            order.push_back(2);
        });
        {
            std::lock_guard lock(mutex);
            answered = true;  // only reached because the posts above did not wait
        }
        cv.notify_all();
    }  // the destructor runs what is queued
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(SerialWorker, FinishOnTheWorkerItselfEndsAfterItsQueueAndALaterPostStillRuns) {
    std::atomic<int> ran{0};
    SerialWorker worker;
    worker.post([&] {
        worker.finish();  // neither deadlocks nor throws
        ++ran;
    });
    worker.post([&] { ++ran; });
    while (ran < 2) std::this_thread::yield();
    worker.post([&] { ++ran; });
    worker.finish();
    EXPECT_EQ(ran.load(), 3);
}

}  // namespace brx
