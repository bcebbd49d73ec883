#include "platform/reachability.h"

#include <gtest/gtest.h>

namespace brx {
namespace {

TEST(Reachability, LoopbackNamesAndAddressesAreReachable) {
    SystemReachabilityProbe probe;
    for (const char* host : {"127.0.0.1", "localhost"}) {
        auto flags = probe.flagsForHost(host, "443");
        ASSERT_TRUE(flags) << host;
        EXPECT_EQ(*flags, kReachable) << host;
        EXPECT_TRUE(isExactlyReachable(flags)) << host;
    }
}

TEST(Reachability, UnresolvableNameIsNotReachable) {
    SystemReachabilityProbe probe;
    // ".invalid" never resolves (reserved top-level name).
    auto flags = probe.flagsForHost("nonexistent.invalid", "443");
    ASSERT_TRUE(flags);
    EXPECT_EQ(*flags, 0u);
    EXPECT_FALSE(isExactlyReachable(flags));
}

TEST(Reachability, AddressThatCannotBeConnectedIsNotReachable) {
    // A datagram connect to the limited broadcast address is refused (EACCES) on every Linux host
    // unless the socket asked for broadcasts, so it stands for an address without a usable route.
    SystemReachabilityProbe probe;
    auto flags = probe.flagsForHost("255.255.255.255", "443");
    ASSERT_TRUE(flags);
    EXPECT_EQ(*flags, 0u);
}

TEST(Reachability, EmptyHostIsNoAnswer) {
    SystemReachabilityProbe probe;
    EXPECT_FALSE(probe.flagsForHost("", "443"));
    EXPECT_FALSE(isExactlyReachable(std::nullopt));
}

TEST(Reachability, OnlyTheReachableFlagAloneCounts) {
    for (auto [flags, expected] : {std::pair<ReachabilityFlags, bool>{kReachable, true},
                                   {0, false},
                                   {kReachable | 1, false},
                                   {kReachable | 4, false},
                                   {4, false}})
        EXPECT_EQ(isExactlyReachable(flags), expected) << flags;
}

}  // namespace
}  // namespace brx
