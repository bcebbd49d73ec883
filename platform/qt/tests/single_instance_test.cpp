#include "platform/qt/single_instance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/file_util.h"
#include "platform/qt/qt_main_thread.h"

namespace brx {
namespace {

namespace fs = std::filesystem;

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "single_instance_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

class SingleInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app();
        folder_ = ::testing::TempDir() + "single_instance_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        fs::permissions(folder_, fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::string folder_;
};

// A second start finds the first, hands it its arguments (they arrive whole, on the first's
// thread) and learns that they were delivered; it never becomes a second primary.
TEST_F(SingleInstanceTest, ASecondStartHandsItsArgumentsToTheFirst) {
    QtMainThread main;
    SingleInstance first("com.brellix.wren", folder_);
    ASSERT_TRUE(first.acquire());
    std::vector<std::vector<std::string>> received;
    first.setHandler([&](const std::vector<std::string>& args) {
        EXPECT_TRUE(main.isMainThread());
        received.push_back(args);
    });

    SingleInstance second("com.brellix.wren", folder_);
    EXPECT_FALSE(second.acquire());
    EXPECT_FALSE(second.primary());
    const std::vector<std::string> arguments = {"CALLER:BOOTSTRAP", "MESSAGE:BRX-A100",
                                                "MESSAGE2:/media/user/BRX CD", "ünïcode \"q\""};
    std::atomic<bool> sent{false}, delivered{false};
    std::thread starter([&] {
        delivered = second.sendToPrimary(arguments);
        sent = true;
    });
    ASSERT_TRUE(main.runUntil([&] { return sent.load() && !received.empty(); }, 30));
    starter.join();
    EXPECT_TRUE(delivered);
    EXPECT_EQ(received, std::vector<std::vector<std::string>>{arguments});

    // Another application's name is not this one's.
    SingleInstance kite("com.brellix.kite", folder_);
    EXPECT_TRUE(kite.acquire());
}

// The lock goes with its holder: once the first copy has ended, the next start is the first, even
// when the dead copy left its socket file behind.
TEST_F(SingleInstanceTest, TheLockEndsWithItsHolderAndAStaleSocketIsReplaced) {
    {
        SingleInstance first("com.brellix.wren", folder_);
        ASSERT_TRUE(first.acquire());
    }
    ASSERT_TRUE(writeFileAtomically(joinPath(folder_, "com.brellix.wren.socket"), {}));
    QtMainThread main;
    SingleInstance next("com.brellix.wren", folder_);
    ASSERT_TRUE(next.acquire());
    bool got = false;
    next.setHandler([&](const std::vector<std::string>&) { got = true; });
    std::atomic<bool> delivered{false}, sent{false};
    std::thread starter([&] {
        SingleInstance later("com.brellix.wren", folder_);
        EXPECT_FALSE(later.acquire());
        delivered = later.sendToPrimary({});
        sent = true;
    });
    ASSERT_TRUE(main.runUntil([&] { return sent.load() && got; }, 30));
    starter.join();
    EXPECT_TRUE(delivered);
}

// Nobody listens (the holder of the lock never answers): the later start gives up at its deadline
// instead of waiting for ever, and says so.
TEST_F(SingleInstanceTest, AnUnreachableFirstCopyIsReported) {
    SingleInstance later("com.brellix.wren", folder_);
    EXPECT_FALSE(later.sendToPrimary({"x"}, 200));
}

}  // namespace
}  // namespace brx
