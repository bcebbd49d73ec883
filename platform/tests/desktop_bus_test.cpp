/*
 * Runs DesktopBus against a private dbus-daemon started for each test, with the session bus
 * address pointed at it and restored afterwards. Monitor, a separate sd-bus connection, records
 * what the service's interface emits, and dbus-send emits signals from another process. Posting,
 * subscribing, registering again when the service launches, timer-driven dispatch on a main thread
 * and the case with no session are each seen from outside the object under test. Both waiting
 * helpers give up after 10 s of wall time rather than hang.
 */
#include "platform/desktop_bus.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"

namespace brx {
namespace {

namespace fs = std::filesystem;

// A private session bus on a socket in a scratch folder, stopped by the test.
class DesktopBusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp fills in the X's, and the daemon's socket lives in that folder.
        char tmpl[] = "/tmp/brx-desktop-bus-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        address_ = "unix:path=" + dir_ + "/bus";
        // --fork with --print-pid makes the command return at once and write the daemon's pid,
        // which is read back from the pipe.
        const std::string command =
            "dbus-daemon --session --fork --print-pid --address=" + address_;
        FILE* out = ::popen(command.c_str(), "r");
        ASSERT_NE(out, nullptr);
        // An unreadable pid leaves 0, which fails the assertion below.
        if (std::fscanf(out, "%d", &daemon_) != 1) daemon_ = 0;
        ::pclose(out);
        ASSERT_GT(daemon_, 0) << "dbus-daemon did not start";
        // The previous address, or its absence, is kept so that TearDown can restore it exactly.
        const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (old) oldAddress_ = old;
        hadAddress_ = old != nullptr;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    void TearDown() override {
        if (daemon_ > 0) ::kill(daemon_, SIGTERM);  // forked away: not our child to wait for
        if (hadAddress_)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", oldAddress_.c_str(), 1);
        else
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // The daemon removes its socket as it ends: wait for that (up to 2 s), so that the
        // folder is not emptied while the daemon is still deleting from it.
        for (int i = 0; i < 200 && fs::exists(dir_ + "/bus"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Errors are collected in ec and reported as a failed expectation instead of being thrown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
        EXPECT_FALSE(ec) << ec.message();
    }

    // A second client that records every signal of the service's interface.
    struct Monitor {
        sd_bus* bus = nullptr;
        sd_bus_slot* slot = nullptr;
        std::vector<std::pair<std::string, DesktopBus::UserInfo>> seen;
        explicit Monitor(const std::string& address) {
            // The monitor has its own connection to the same address, registered as a bus client,
            // so signals reach it as they would reach another program.
            EXPECT_GE(sd_bus_new(&bus), 0);
            EXPECT_GE(sd_bus_set_address(bus, address.c_str()), 0);
            EXPECT_GE(sd_bus_set_bus_client(bus, 1), 0);
            EXPECT_GE(sd_bus_start(bus), 0);
            // No sender and no member are given, so every signal on the service's path and
            // interface is recorded, including ones sent from outside.
            EXPECT_GE(sd_bus_match_signal(bus, &slot, nullptr, kDesktopBusPath,
                                          kDesktopBusInterface, nullptr, record, this),
                      0);
        }
        ~Monitor() {
            sd_bus_slot_unref(slot);
            sd_bus_flush_close_unref(bus);
        }
        static int record(sd_bus_message* m, void* self, sd_bus_error*) {
            DesktopBus::UserInfo info;
            // A body that is not a string-to-string dictionary is left unread and recorded as
            // empty info, next to the member's name.
            if (sd_bus_message_enter_container(m, 'a', "{ss}") > 0) {
                const char *k, *v;
                while (sd_bus_message_read(m, "{ss}", &k, &v) > 0) info[k] = v;
            }
            static_cast<Monitor*>(self)->seen.emplace_back(sd_bus_message_get_member(m), info);
            return 0;
        }
        // Handles what has arrived, without waiting.
        void drain() {
            // sd_bus_process returns a positive value while it handled something, so the loop
            // stops when nothing more is queued.
            while (sd_bus_process(bus, nullptr) > 0) {
            }
        }
        // Waits (at most 10 s of wall time, a bound against hanging) for `count` signals.
        bool waitFor(size_t count) {
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (seen.size() < count && std::chrono::steady_clock::now() < end) {
                if (sd_bus_process(bus, nullptr) > 0) continue;
                // Nothing was ready, so it sleeps on the bus for up to 100'000 µs, that is 0.1 s,
                // before checking again.
                sd_bus_wait(bus, 100'000);
            }
            return seen.size() >= count;
        }
    };

    // Dispatches `bus` until `done` holds (at most 10 s, a bound against hanging).
    static bool dispatchUntil(DesktopBus& bus, const std::function<bool()>& done) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Between processPending calls the loop sleeps in poll on the bus's descriptor for at most
        // 100 ms, waking early when data arrives.
        pollfd p{bus.fd(), POLLIN, 0};
        while (!done() && std::chrono::steady_clock::now() < end) {
            bus.processPending();
            if (!done()) ::poll(&p, 1, 100);
        }
        return done();
    }

    // Emits a signal of the service's interface from a separate process.
    void sendFromOutside(const std::string& member, const std::string& args = "") {
        // args use dbus-send's own syntax, for example dict:string:string:version,2.
        const std::string command = "dbus-send --session --type=signal " +
                                    std::string(kDesktopBusPath) + " " + kDesktopBusInterface +
                                    "." + member + " " + args;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    std::string dir_, address_, oldAddress_;
    bool hadAddress_ = false;
    pid_t daemon_ = 0;
};

TEST_F(DesktopBusTest, PostedNotificationReachesAnotherConnection) {
    // The monitor connects and sets its match before the post, so the signal cannot pass it
    // unseen.
    Monitor monitor(address_);
    DesktopBus bus;
    ASSERT_TRUE(bus.connected());
    ASSERT_TRUE(bus.post("ShouldExit", {{"appId", "com.brellix.kite"}}));
    ASSERT_TRUE(monitor.waitFor(1));
    EXPECT_EQ(monitor.seen[0].first, "ShouldExit");
    EXPECT_EQ(monitor.seen[0].second, (DesktopBus::UserInfo{{"appId", "com.brellix.kite"}}));
}

TEST_F(DesktopBusTest, OutsideSignalReachesTheHandlerWithItsUserInfo) {
    DesktopBus bus;
    std::vector<DesktopBus::UserInfo> got;
    ASSERT_TRUE(
        bus.subscribe("Launched", [&](const DesktopBus::UserInfo& i) { got.push_back(i); }));
    bool other = false;
    // A second subscription, to another member, checks that Launched is not delivered to it.
    ASSERT_TRUE(bus.subscribe("Other", [&](const DesktopBus::UserInfo&) { other = true; }));
    sendFromOutside("Launched", "dict:string:string:version,2");
    sendFromOutside("Launched", "string:not-a-dictionary");
    ASSERT_TRUE(dispatchUntil(bus, [&] { return got.size() == 2; }));
    EXPECT_EQ(got[0], (DesktopBus::UserInfo{{"version", "2"}}));
    EXPECT_TRUE(got[1].empty());  // a body of another shape still announces the notification
    EXPECT_FALSE(other);
}

TEST_F(DesktopBusTest, RegistrationRegistersAgainWhenTheServiceLaunches) {
    Monitor monitor(address_);
    DesktopBus bus;
    // Constructing the registration posts AppRegister with the app's id at once.
    DesktopRegistration registration(bus, "com.brellix.kite");
    ASSERT_TRUE(monitor.waitFor(1));
    EXPECT_EQ(monitor.seen[0].first, "AppRegister");

    sendFromOutside("Launched");
    // The bus must be dispatched for the registration to see Launched and post again, while the
    // monitor drains what has arrived.
    ASSERT_TRUE(dispatchUntil(bus, [&] {
        monitor.drain();
        return monitor.seen.size() >= 3;  // Launched itself, then the new AppRegister
    }));
    EXPECT_EQ(monitor.seen[1].first, "Launched");
    EXPECT_EQ(monitor.seen[2].first, "AppRegister");
    EXPECT_EQ(monitor.seen[2].second, (DesktopBus::UserInfo{{"appId", "com.brellix.kite"}}));

    registration.postShouldExit();
    ASSERT_TRUE(monitor.waitFor(4));
    EXPECT_EQ(monitor.seen[3].first, "ShouldExit");
}

TEST_F(DesktopBusTest, MainThreadTimerDispatchesWithoutWatchingTheDescriptor) {
    VirtualClock clock;
    ManualMainThread main(clock);
    DesktopBus bus;
    int launched = 0;
    ASSERT_TRUE(bus.subscribe("Launched", [&](const DesktopBus::UserInfo&) { ++launched; }));
    // Dispatch is left to a timer that fires every 1.0 s of the virtual clock, instead of watching
    // the descriptor.
    bus.pollOn(main, 1.0);
    sendFromOutside("Launched");
    pollfd p{bus.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10'000), 1);  // arrived, not yet handled
    EXPECT_EQ(launched, 0);
    main.advance(0.5);
    EXPECT_EQ(launched, 0);  // the timer has not fired yet
    // The second half second reaches the 1.0 s timer, which handles the waiting signal.
    main.advance(0.5);
    EXPECT_EQ(launched, 1);
}

TEST(DesktopBusWithoutSession, LogsOnceAndDoesNothing) {
    char tmpl[] = "/tmp/brx-no-bus-XXXXXX";
    const std::string runtime = ::mkdtemp(tmpl);  // an empty runtime folder: no user bus either
    const char* oldAddress = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string keptAddress = oldAddress ? oldAddress : "";
    const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
    const std::string keptRuntime = oldRuntime ? oldRuntime : "";
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::vector<std::string> lines;
    // setLogSink returns the sink it replaces, which is put back after the block.
    auto oldSink = setLogSink([&](const std::string& l) { lines.push_back(l); });
    {
        // The block ends the bus and the registration before the sink is restored, so any line
        // they log on destruction is counted too.
        DesktopBus bus;
        EXPECT_FALSE(bus.connected());
        EXPECT_EQ(bus.fd(), -1);
        EXPECT_FALSE(bus.post("AppRegister", {{"appId", "x"}}));
        EXPECT_FALSE(bus.subscribe("Launched", [](const DesktopBus::UserInfo&) {}));
        DesktopRegistration registration(bus, "x");
        registration.postShouldExit();
        bus.processPending();
    }
    setLogSink(oldSink);
    if (oldAddress) ::setenv("DBUS_SESSION_BUS_ADDRESS", keptAddress.c_str(), 1);
    if (oldRuntime)
        ::setenv("XDG_RUNTIME_DIR", keptRuntime.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(runtime);
    // Every call above failed quietly; the only line logged is the one about the missing bus.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("no session bus"), std::string::npos);
}

}  // namespace
}  // namespace brx
