// The periodic checks' time stamps.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/crypto/log_encryption.h"
#include "platform/archive.h"
#include "platform/file_util.h"
#include "wren/core/check_times.h"

namespace brx::wren {
namespace {

// The due interval in seconds, seven days of 86400 s, handed to CheckTimes as its period.
constexpr double kWeek = 604800.0;

class CheckTimesTest : public ::testing::Test {
  protected:
    // Each test gets its own directory named after the test, wiped first so a stamp file left by
    // an earlier run cannot make a check look not yet due.
    void SetUp() override {
        dir = ::testing::TempDir() + "/wren-check-times-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        path = dir + "/.checkTime.info";
    }
    std::string dir, path;
    // A virtual clock starting at 2e9 s; formatTime renders that instant as "2000000000.000000",
    // as the read-back below expects.
    VirtualClock clock{2'000'000'000.0};
};

TEST_F(CheckTimesTest, DueOnlyStrictlyAfterAWeek) {
    CheckTimes times(path, clock, kWeek);
    EXPECT_TRUE(times.isTimeToAutocheck(CheckTimes::kSoft));  // no file: both due
    EXPECT_TRUE(times.isTimeToAutocheck(CheckTimes::kDev));
    // The soft time is now and the device time 10 s earlier, so the device check falls due 10 s
    // before the soft one.
    ASSERT_TRUE(times.writeAutoCheckTimeStampFileWithSoftCheckTime(
        CheckTimes::formatTime(clock.now()), CheckTimes::formatTime(clock.now() - 10)));
    EXPECT_EQ(times.readAutocheckTimeStampFileWithType(CheckTimes::kSoft),
              std::optional<std::string>("2000000000.000000"));
    struct Case {
        double after;
        bool soft, dev;
    } cases[] = {{0, false, false},
                 {kWeek - 10, false, false},
                 {kWeek, false, true},  // the device time is 10 s older
                 {kWeek + 0.5, true, true}};
    const double start = clock.now();
    for (const auto& c : cases) {
        clock.set(start + c.after);
        EXPECT_EQ(times.isTimeToAutocheck(CheckTimes::kSoft), c.soft) << c.after;
        EXPECT_EQ(times.isTimeToAutocheck(CheckTimes::kDev), c.dev) << c.after;
    }
}

TEST_F(CheckTimesTest, UnreadableStampsMakeTheCheckDue) {
    CheckTimes times(path, clock, kWeek);
    struct Case {
        const char* name;
        Bytes content;
    };
    // Each content breaks the stamp differently (not decryptable, empty, wrong top-level type,
    // missing keys, non-numeric times); every case must leave both checks due.
    const std::vector<Case> cases = {
        {"not encrypted", Bytes{'h', 'e', 'l', 'l', 'o'}},
        {"empty", Bytes{}},
        {"not a dictionary", *AES128Encrypt(archiveValue(nlohmann::json::array({1, 2})))},
        {"times missing", *AES128Encrypt(archiveValue(nlohmann::json::object()))},
        {"time not a number",
         *AES128Encrypt(archiveValue({{"softCheckTime", "soon"}, {"devCheckTime", "later"}}))},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(writeFileAtomically(path, c.content)) << c.name;
        EXPECT_TRUE(times.isTimeToAutocheck(CheckTimes::kSoft)) << c.name;
        EXPECT_TRUE(times.isTimeToAutocheck(CheckTimes::kDev)) << c.name;
    }
    // Written again, both are fresh; no temporary file stays beside it.
    ASSERT_TRUE(times.writeNow());
    EXPECT_FALSE(times.isTimeToAutocheck(CheckTimes::kSoft));
    EXPECT_FALSE(times.isTimeToAutocheck(CheckTimes::kDev));
    EXPECT_EQ(sortedFolderEntries(dir), std::vector<std::string>{".checkTime.info"});
}

}  // namespace
}  // namespace brx::wren
