#include "tools/velactl/device/host_mode_change.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "platform/notification_center.h"
#include "tools/phonesim/phonesim_process.h"

namespace brx {
namespace {

// velactl as the plugin's host: "KITE_CHANGE_VELA" switches the phone over its modem port and
// "KITE_CHANGE_VELA_RESULT" tells whether it left normal mode.
class HostModeChangeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim.start(std::string(BRX_BUILD_DIR) + "/bin/phonesim", {}));
        ::setenv("BRX_SYSFS_ROOT", sim.sysfsRoot().c_str(), 1);
        ::setenv("BRX_DEV_ROOT", sim.devRoot().c_str(), 1);
        location = sim.info()["phones"][0]["location"];
    }
    void TearDown() override {
        ::unsetenv("BRX_SYSFS_ROOT");
        ::unsetenv("BRX_DEV_ROOT");
    }
    // Posts the plugin's request as the plugin does; the host's answer.
    std::optional<bool> ask(const std::string& at) {
        auto& center = NotificationCenter::defaultCenter();
        std::optional<bool> result;
        auto id = center.addObserver("KITE_CHANGE_VELA_RESULT", [&](const Notification& n) {
            result = n.userInfo.value("VELAResult", false);
        });
        {
            HostModeChange host(at);
            center.post("KITE_CHANGE_VELA");
        }
        center.post("KITE_CHANGE_VELA");  // nobody hosts any more: no answer
        center.removeObserver(id);
        return result;
    }

    PhonesimProcess sim;
    std::string location;
};

TEST_F(HostModeChangeTest, SwitchesThePhoneAtTheLocation) {
    EXPECT_EQ(ask(location), true);
    EXPECT_TRUE(sim.waitForState("phone1", "download", 5));
}

TEST_F(HostModeChangeTest, PhoneThatStaysOrIsAbsentIsAFailure) {
    ASSERT_TRUE(sim.control("fault phone1 mode-error"));
    EXPECT_EQ(ask(location), false);
    ASSERT_TRUE(sim.control("fault phone1 mode-refuse"));
    EXPECT_EQ(ask(location), false);
    EXPECT_EQ(ask("ABCDEF0"), false);  // no phone there
    EXPECT_EQ(ask("not-hex"), false);
    auto state = sim.phoneState("phone1");
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["state"], "normal");
}

}  // namespace
}  // namespace brx
