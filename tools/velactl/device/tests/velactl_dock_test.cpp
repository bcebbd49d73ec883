// velactl dock against phonesim: reports, reads, and a backup and restore with their progress.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/file_util.h"
#include "testing/sim_home/sim_home.h"
#include "tools/velactl/device/velactl_dock.h"

namespace brx {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class VelactlDock : public ::testing::Test {
  protected:
    void SetUp() override {
        home = std::make_unique<test::SimHome>("vdock");
        ASSERT_TRUE(home->ok()) << home->error();
        base = home->root().string();
        ASSERT_TRUE(home->startPhones(
            {{{"id", "phone1"}, {"batteryLevel", 64}, {"batteryVoltage", 3901}}},
            {{"answerDelayMs", 5}}))
            << home->error();
        loc = home->location("phone1");
    }
    void TearDown() override { home.reset(); }
    std::vector<json> run(std::vector<std::string> args, int expected = 0) {
        args.insert(args.begin(), "dock");
        ::testing::internal::CaptureStdout();
        const int status = velactlDockCommand(args);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, expected) << out;
        std::vector<json> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            lines.push_back(json::parse(line, nullptr, false));
        return lines;
    }
    std::unique_ptr<test::SimHome> home;
    std::string base, loc;
    PhonesimProcess& sim() { return home->phones(); }
};

TEST_F(VelactlDock, WatchInfoBatteryAndSpace) {
    auto lines = run({"watch", "--seconds", "1"});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              (json{{"event", "DeviceUpdateMsg"}, {"LocationId", loc}, {"ConnectState", 1}}));
    lines = run({"info", loc});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["info"]["MN"], sim().phoneState("phone1")->value("model", ""));
    EXPECT_EQ(lines[0]["MTPSerial"], false);
    lines = run({"battery", loc});
    EXPECT_EQ(lines.at(0)["batteryLevel"], 64);
    EXPECT_EQ(lines.at(0)["voltage"], 3901);
    lines = run({"space", loc});
    EXPECT_GT(lines.at(0)["freeSpace"].get<std::uint64_t>(), 0u);
    run({"battery", "FFFFFF"}, 1);
    run({"info"}, 2);
}

TEST_F(VelactlDock, BackupAndRestoreWithProgress) {
    const std::string folder = base + "/backup";
    auto lines = run({"backup", loc, folder, "memo", "phonebook", "--data", base + "/data"});
    int results = 0, progress = 0;
    for (const auto& l : lines) {
        if (l.value("event", "") == "ZDLumoNotiResult") {
            ++results;
            EXPECT_EQ(l["processState"], 5);
        }
        if (l.value("event", "") == "ZDLumoNotiProgress") ++progress;
    }
    EXPECT_EQ(results, 2);
    EXPECT_GE(progress, 3);
    EXPECT_EQ(lines.back()["completed"], true);
    EXPECT_TRUE(fileExists(base + "/data/PhoneDock/BackupList.json"));
    // The same folder again: refused, the earlier backup stays.
    lines = run({"backup", loc, folder, "memo"}, 1);
    EXPECT_EQ(lines.back()["completed"], false);

    ASSERT_TRUE(sim().control("mtp phone1 wipe"));
    lines = run({"restore", loc, folder});
    EXPECT_EQ(lines.back()["completed"], true);
    auto data = sim().control("mtp phone1 data");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->size(), 3u);  // two memos and the contacts
}

}  // namespace
}  // namespace brx
