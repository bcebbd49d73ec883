// velactl mtp against phonesim, and against this machine's real bus.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/file_util.h"
#include "testing/sim_home/sim_home.h"
#include "tools/velactl/device/velactl_mtp.h"

namespace brx {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Each test gets its own SimHome with phone1 carrying a card, so the phone shows two storages. The
// empty options object leaves the delays to phonesim.
class VelactlMtp : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = std::make_unique<test::SimHome>("velactl_mtp");
        ASSERT_TRUE(home_->ok()) << home_->error();
        // The phone's own delays, as phonesim has them (no harness defaults).
        ASSERT_TRUE(home_->startPhones(json::array({{{"id", "phone1"}, {"card", true}}}),
                                       json::object()))
            << home_->error();
        base = home_->root().string();
    }
    void TearDown() override { home_.reset(); }
    // The arguments pass through unchanged, so each call starts with "mtp"; velactlMtpCommand
    // reads the subcommand from args[1].
    std::vector<json> run(const std::vector<std::string>& args, int expected = 0) {
        ::testing::internal::CaptureStdout();
        const int status = velactlMtpCommand(args);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, expected) << out;
        std::vector<json> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            lines.push_back(json::parse(line, nullptr, false));
        return lines;
    }

    std::unique_ptr<test::SimHome> home_;
    std::string base;  // the scratch root; phonesim's files are under <base>/sim
};

TEST_F(VelactlMtp, EverySubcommandAnswersInJsonLines) {
    auto devices = run({"mtp", "devices"});
    ASSERT_EQ(devices.size(), 1u);
    // The single simulated phone is listed at location 1210000, the id every later command opens.
    EXPECT_EQ(devices[0]["location"], "1210000");

    auto info = run({"mtp", "info", "1210000"});
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0]["modelName"], "BRX-A100");
    EXPECT_EQ(info[0]["extension"], "2.0");

    auto storages = run({"mtp", "storages", "1210000"});
    // The card given in SetUp appears as the second storage.
    ASSERT_EQ(storages.size(), 2u);
    EXPECT_EQ(storages[1]["volumePath"], "/BRX-A100/Card");

    auto files = run({"mtp", "files", "1210000", "/BRX-A100/Phone/PhoneData/Memo"});
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]["FileName"], "memo-1.txt");

    const std::string copy = base + "/memo.txt";
    // The copy read over MTP must match, byte for byte, the file in phonesim's storage tree under
    // <base>/sim.
    run({"mtp", "get", "1210000", "/BRX-A100/Phone/PhoneData/Memo/memo-1.txt", copy});
    EXPECT_EQ(readFile(copy),
              readFile(base + "/sim/phones/phone1/storage/Phone/PhoneData/Memo/memo-1.txt"));

    auto profile = run({"mtp", "profile", "1210000"});
    // profile prints three lines: extension and model, then profile folder and Android version,
    // then identity.
    ASSERT_EQ(profile.size(), 3u);
    EXPECT_EQ(profile[1]["androidVersion"], "9");
    EXPECT_EQ(profile[2]["identity"]["MN"], "BRX-A100");

    // With the extension lowered to 1.5, profile stops after its first line with status 1, and
    // that line's extension is null.
    ASSERT_TRUE(home_->phones().control("mtp phone1 extension 1.5"));
    auto refused = run({"mtp", "profile", "1210000"}, 1);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_TRUE(refused[0]["extension"].is_null());
    // A locked phone cannot be opened; rfind(prefix, 0) == 0 checks that the error starts with
    // "cannot open".
    ASSERT_TRUE(home_->phones().control("lock phone1"));
    EXPECT_EQ(run({"mtp", "storages", "1210000"}, 1)[0].value("error", "").rfind("cannot open", 0),
              0u);
    // A location with no phone fails the same way.
    EXPECT_EQ(run({"mtp", "info", "1290000"}, 1)[0].value("error", "").rfind("cannot open", 0), 0u);
    // files without a folder path is a usage error, which prints to stderr only, so stdout stays
    // empty.
    EXPECT_TRUE(run({"mtp", "files", "1210000"}, 2).empty());
}

// The real bus through libusb: no phone here, and velactl says so (or lists what it finds).
TEST_F(VelactlMtp, RealBusDiscovery) {
    // The test passes whatever hardware is attached: either one "no MTP phone found" line or one
    // line with a location per phone found.
    auto lines = run({"mtp", "devices", "--usb"});
    ASSERT_FALSE(lines.empty());
    if (lines.size() == 1 && lines[0].contains("devices")) {
        EXPECT_EQ(lines[0]["devices"], 0);
        EXPECT_EQ(lines[0]["message"], "no MTP phone found");
    } else {
        for (const auto& l : lines) EXPECT_TRUE(l.contains("location")) << l;
    }
}

}  // namespace
}  // namespace brx
