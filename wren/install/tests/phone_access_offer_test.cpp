// A phone this user may not open: the rules offered once per run, installed on "Install" through
// the privileged helper, and every outcome said; a package-managed installation only explains.
#include "wren/install/phone_access_offer.h"

#include <gtest/gtest.h>

#include <ostream>

#include "driver/driver_installer.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "wren/install/tests/install_fixture.h"

namespace brx::wren::test {
namespace {

struct RecordingAccessScreens : PhoneAccessScreens {
    bool answer = false;
    std::vector<std::string> calls;
    bool askInstallPhoneAccess() override {
        calls.push_back("ask");
        return answer;
    }
    void showPhoneAccessResult(const std::string& key,
                               const std::vector<std::string>& arguments) override {
        std::string line = key;
        for (const auto& a : arguments) line += " " + a;
        calls.push_back(line);
    }
};

struct Row {
    const char* name;
    bool packageManaged;
    bool refused;  // the system refuses this user the port
    bool install;  // the user's answer
    int installResult;
    std::vector<std::string> calls;  // after two arrivals
    int installs;
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class PhoneAccessOfferTable : public ::testing::TestWithParam<Row> {};

TEST_P(PhoneAccessOfferTable, AsksOnceInstallsAndSays) {
    const Row& row = GetParam();
    VirtualClock clock;
    ManualMainThread main(clock);
    RecordingAccessScreens screens;
    screens.answer = row.install;
    int installs = 0;
    PhoneAccessEnvironment env;
    env.main = &main;
    env.screens = &screens;
    env.packageManaged = row.packageManaged;
    env.mayOpen = [&](const std::string& path) { return !(row.refused && path == "/dev/ttyACM0"); };
    env.installRules = [&] {
        ++installs;
        return row.installResult;
    };
    PhoneAccessOffer offer(env);
    // The phone arrives, then again (its second interface, a re-plug).
    for (int arrival = 0; arrival < 2; ++arrival) {
        offer.phonesArrived({"", "/dev/ttyACM0"});
        ASSERT_TRUE(main.runUntil([&] { return !offer.installing(); }));
    }
    EXPECT_EQ(screens.calls, row.calls);
    EXPECT_EQ(installs, row.installs);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PhoneAccessOfferTable,
    ::testing::Values(
        Row{"port_open", false, false, true, 0, {}, 0},
        Row{"later", false, true, false, 0, {"ask"}, 0},
        Row{"installed", false, true, true, 0, {"ask", "WREN_PhoneAccessInstalled"}, 1},
        Row{"password_dismissed",
            false,
            true,
            true,
            driver::kDriverAuthCancelled,
            {"ask", "WREN_PhoneAccessCancelled"},
            1},
        Row{"copy_failed",
            false,
            true,
            true,
            driver::kDriverCopyFailed,
            {"ask", "WREN_PhoneAccessFailed -11"},
            1},
        Row{"package_managed", true, true, true, 0, {"WREN_PhoneAccessPackage"}, 0}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The real installation: the driver package from velasim through the helper, with a pkexec
// stand-in; a dismissed administrator prompt leaves the rules as they were.
class PhoneAccessRules : public InstallFixture {};

TEST_F(PhoneAccessRules, FromTheServerThroughTheHelper) {
    if (!privilegedStepsUsable()) GTEST_SKIP() << "no private mount namespace for the helper here";
    const std::string rules =
        joinPath(env_.driverPaths.rulesDir, lastPathComponent(BRX_DRIVER_RULES));
    setPkexec("exit 126");
    EXPECT_EQ(installDriverPackageFromServer(env_), driver::kDriverAuthCancelled);
    EXPECT_FALSE(fileExists(rules));

    setPkexec("");
    EXPECT_EQ(installDriverPackageFromServer(env_), 0);
    EXPECT_TRUE(readText(rules) == readText(BRX_DRIVER_RULES));
    EXPECT_TRUE(sortedFolderEntries(tmp()).empty());
}

}  // namespace
}  // namespace brx::wren::test
