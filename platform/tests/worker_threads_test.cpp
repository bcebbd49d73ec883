#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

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

}  // namespace brx
