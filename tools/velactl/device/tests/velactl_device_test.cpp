/*
 * Runs velactl's device subcommands in-process against phonesim with one phone whose model is
 * BRX-Q7. Environment variables point the scanner, the device paths and the simulator control at
 * phonesim's trees. Each subcommand's standard output is captured and split into one JSON value
 * per line, and its exit status is checked.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sstream>

#include "tools/phonesim/phonesim_process.h"
#include "tools/velactl/device/velactl_device.h"

namespace brx {
namespace {

using nlohmann::json;

const std::string kPhonesim = std::string(BRX_BUILD_DIR) + "/bin/phonesim";

// Parsing with exceptions off turns a bad line into a discarded value instead of throwing, so the
// line count still matches the output.
std::vector<json> jsonLines(const std::string& text) {
    std::vector<json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(json::parse(line, nullptr, false));
    return lines;
}

class VelactlDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        // --model sets the phone's model, which identity must report back.
        ASSERT_TRUE(sim.start(kPhonesim, {"--model", "BRX-Q7"}));
        ::setenv("BRX_SYSFS_ROOT", sim.sysfsRoot().c_str(), 1);
        ::setenv("BRX_DEV_ROOT", sim.devRoot().c_str(), 1);
        ::setenv("BRX_PHONESIM_CONTROL", sim.controlPath().c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("BRX_SYSFS_ROOT");
        ::unsetenv("BRX_DEV_ROOT");
        ::unsetenv("BRX_PHONESIM_CONTROL");
    }
    // Runs a subcommand; its standard output as JSON lines.
    std::vector<json> run(const std::vector<std::string>& args, int expected = 0) {
        ::testing::internal::CaptureStdout();
        // args[0] is used in the failure message, so every call through run passes at least one
        // argument.
        int status = velactlDeviceCommand(args);
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, expected) << args[0] << ": " << out;
        return jsonLines(out);
    }

    PhonesimProcess sim;
};

TEST_F(VelactlDevice, DevicesAndIdentity) {
    auto devices = run({"devices"});
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]["location"], "1210000");
    EXPECT_EQ(devices[0]["path"], sim.devRoot() + "/ttyACM0");

    // identity accepts either the phone's location or its device path.
    const std::vector<std::string> targets = {"1210000", sim.devRoot() + "/ttyACM0"};
    for (const auto& target : targets) {
        auto identity = run({"identity", target});
        ASSERT_EQ(identity.size(), 1u);
        EXPECT_EQ(identity[0]["MN"], "BRX-Q7");
        EXPECT_EQ(identity[0]["IMEI"].get<std::string>().size(), 14u);
    }
    // An unknown location exits with 1 and prints one JSON line with an "error" key.
    auto missing = run({"identity", "FF000000"}, 1);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_TRUE(missing[0].contains("error"));
}

TEST_F(VelactlDevice, WatchAndEject) {
    // Watching for 0.3 reports the phone already present as a single "arrived" event.
    auto events = run({"watch", "0.3"});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event"], "arrived");
    EXPECT_EQ(events[0]["location"], "1210000");

    // With no volume shown yet, eject exits with 1.
    run({"eject", "1210000"}, 1);  // no volume yet
    ASSERT_TRUE(sim.control("cd phone1 show"));
    auto ejected = run({"eject", "1210000"});
    ASSERT_EQ(ejected.size(), 1u);
    EXPECT_EQ(ejected[0]["ejected"], "sr0");
    // The CD is shown again so the eject by mount path has a volume to eject.
    ASSERT_TRUE(sim.control("cd phone1 show"));
    EXPECT_EQ(run({"eject", "/media/BRX_CD_phone1"}).size(), 1u);
}

TEST_F(VelactlDevice, BadArguments) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(velactlDeviceCommand({"frobnicate"}), 2);
    EXPECT_EQ(velactlDeviceCommand({}), 2);
    EXPECT_EQ(velactlDeviceCommand({"watch", "soon"}), 2);
    EXPECT_EQ(velactlDeviceCommand({"identity"}), 2);
    EXPECT_EQ(velactlDeviceCommand({"eject"}), 2);
    ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace brx
