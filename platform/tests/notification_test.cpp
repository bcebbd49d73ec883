/*
 * Tests NotificationCenter: a post reaches only observers of the same name, and it runs them on
 * the posting thread. A removed observer gets no more calls. An observer may remove itself and add
 * another while it is being called. Posts may also race with registrations on other threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/notification_center.h"

namespace brx {

TEST(NotificationCenter, DeliversOnPostingThreadToMatchingObservers) {
    NotificationCenter nc;
    std::thread::id seen;
    int other = 0;
    auto id = nc.addObserver("KITE_CHANGE_VELA", [&](const Notification& n) {
        seen = std::this_thread::get_id();
        EXPECT_EQ(n.object, "1A200000");
    });
    nc.addObserver("SOMETHING_ELSE", [&](const Notification&) { ++other; });
    std::thread::id poster;
    std::thread t([&] {
        poster = std::this_thread::get_id();
        nc.post("KITE_CHANGE_VELA", "1A200000");
    });
    t.join();
    EXPECT_EQ(seen, poster);
    EXPECT_EQ(other, 0);
    nc.removeObserver(id);
    seen = {};
    nc.post("KITE_CHANGE_VELA", "1A200000");
    // After removeObserver the post calls nothing, so seen keeps the default-constructed id.
    EXPECT_EQ(seen, std::thread::id{});
}

TEST(NotificationCenter, ObserverMayRemoveItselfWhileBeingCalled) {
    NotificationCenter nc;
    int calls = 0;
    NotificationCenter::ObserverId id = 0;
    id = nc.addObserver("N", [&](const Notification&) {
        ++calls;
        nc.removeObserver(id);
        nc.addObserver("N", [&](const Notification&) { calls += 10; });
    });
    nc.post("N");
    // The observer added during the first post is not called by that same post, so only the first
    // observer has counted.
    EXPECT_EQ(calls, 1);
    nc.post("N");
    // The second post reaches only the added observer, since the first one removed itself: 1 + 10
    // = 11.
    EXPECT_EQ(calls, 11);
}

TEST(NotificationCenter, ConcurrentPostsAndRegistrations) {
    NotificationCenter nc;
    std::atomic<int> count{0};
    nc.addObserver("N", [&](const Notification&) { ++count; });
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 200; ++j) {
                auto id = nc.addObserver("M", [](const Notification&) {});
                nc.post("N");
                nc.removeObserver(id);
            }
        });
    for (auto& t : threads) t.join();
    // 4 threads × 200 posts of "N" each reach the one "N" observer, so there are 800 calls; the
    // "M" observers never add to count.
    EXPECT_EQ(count.load(), 800);
}

}  // namespace brx
