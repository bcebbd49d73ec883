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

// Each test gets a fresh SimHome with one simulated phone, phone1, which reports battery level 64
// and voltage 3901 and answers after 5 ms; `loc` is that phone's location id as the dock
// subcommands take it.
class VelactlDock : public ::testing::Test {
  protected:
    void SetUp() override {
        home = std::make_unique<test::SimHome>("vdock");
        // An ASSERT in SetUp stops the test here, so phones are never started in a home that
        // failed to build.
        ASSERT_TRUE(home->ok()) << home->error();
        base = home->root().string();
        ASSERT_TRUE(home->startPhones(
            {{{"id", "phone1"}, {"batteryLevel", 64}, {"batteryVoltage", 3901}}},
            {{"answerDelayMs", 5}}))
            << home->error();
        loc = home->location("phone1");
    }
    void TearDown() override { home.reset(); }
    // Puts "dock" in front because the dock parser skips args[0]. It checks the exit status
    // against `expected` (0 success, 1 failure, 2 usage) and returns each stdout line parsed as
    // JSON.
    std::vector<json> run(std::vector<std::string> args, int expected = 0) {
        args.insert(args.begin(), "dock");
        ::testing::internal::CaptureStdout();
        const int status = velactlDockCommand(args);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, expected) << out;
        std::vector<json> lines;
        std::istringstream in(out);
        // With exceptions off, a line that is not JSON becomes a discarded value instead of
        // throwing, so a stray line fails a comparison rather than the whole test.
        for (std::string line; std::getline(in, line);)
            lines.push_back(json::parse(line, nullptr, false));
        return lines;
    }
    std::unique_ptr<test::SimHome> home;
    std::string base, loc;
    PhonesimProcess& sim() { return home->phones(); }
};

TEST_F(VelactlDock, WatchInfoBatteryAndSpace) {
    // One second of watching yields exactly one connection report for phone1, with ConnectState 1.
    auto lines = run({"watch", "--seconds", "1"});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              (json{{"event", "DeviceUpdateMsg"}, {"LocationId", loc}, {"ConnectState", 1}}));
    lines = run({"info", loc});
    ASSERT_EQ(lines.size(), 1u);
    // The model the dock reports must be the one phonesim holds for phone1.
    EXPECT_EQ(lines[0]["info"]["MN"], sim().phoneState("phone1")->value("model", ""));
    EXPECT_EQ(lines[0]["MTPSerial"], false);
    lines = run({"battery", loc});
    EXPECT_EQ(lines.at(0)["batteryLevel"], 64);
    EXPECT_EQ(lines.at(0)["voltage"], 3901);
    lines = run({"space", loc});
    EXPECT_GT(lines.at(0)["freeSpace"].get<std::uint64_t>(), 0u);
    // An unknown location fails with status 1; info without a location is a usage error, status 2.
    run({"battery", "FFFFFF"}, 1);
    run({"info"}, 2);
}

TEST_F(VelactlDock, BackupAndRestoreWithProgress) {
    const std::string folder = base + "/backup";
    auto lines = run({"backup", loc, folder, "memo", "phonebook", "--data", base + "/data"});
    int results = 0, progress = 0;
    std::uint64_t total = 0, done = 0;
    // Result notices are counted and each must carry processState 5. Progress notices are counted
    // too: bytesDone may never go backward, and `total` keeps the last nonzero bytesTotal.
    for (const auto& l : lines) {
        if (l.value("event", "") == "ZDLumoNotiResult") {
            ++results;
            EXPECT_EQ(l["processState"], 5);
        }
        if (l.value("event", "") == "ZDLumoNotiProgress") {
            ++progress;
            EXPECT_GE(l["bytesDone"].get<std::uint64_t>(), done);
            done = l["bytesDone"];
            if (l["bytesTotal"] != 0) total = l["bytesTotal"];
        }
    }
    // One result per requested item, memo and phonebook, and several progress notices between
    // them.
    EXPECT_EQ(results, 2);
    EXPECT_GE(progress, 3);
    // By bytes: the memos and the contacts as the phone holds them.
    std::uint64_t phoneBytes = 0;
    // "mtp phone1 data" lists the phone's stored files as JSON lines, each with a category and a
    // size.
    const auto data = sim().control("mtp phone1 data");
    ASSERT_TRUE(data);
    for (const auto& line : *data) {
        auto j = json::parse(line);
        if (j["category"] == "memo" || j["category"] == "contacts") phoneBytes += j["size"].get<std::uint64_t>();
    }
    // Progress must count exactly the bytes of the memo and contacts files, no more and no fewer,
    // so the phonebook item is carried as the contacts category.
    EXPECT_EQ(total, phoneBytes);
    EXPECT_EQ(done, phoneBytes);
    EXPECT_EQ(lines.back()["completed"], true);
    // Only because --data was given does a successful backup write the backup list there.
    EXPECT_TRUE(fileExists(base + "/data/PhoneDock/BackupList.json"));
    // The same folder again: refused, the earlier backup stays.
    lines = run({"backup", loc, folder, "memo"}, 1);
    EXPECT_EQ(lines.back()["completed"], false);

    // The phone's data is wiped first, so whatever the next listing shows was put back by the
    // restore.
    ASSERT_TRUE(sim().control("mtp phone1 wipe"));
    // No item numbers are given, so every type the folder lists is restored.
    lines = run({"restore", loc, folder});
    EXPECT_EQ(lines.back()["completed"], true);
    auto after = sim().control("mtp phone1 data");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->size(), 3u);  // two memos and the contacts
}

// A phone that stops answering in the middle of a file ends the backup after --stall seconds with
// the item failed; the folders the chosen items leave out are named; an unfinished backup is
// listed and removed.
TEST_F(VelactlDock, HungBackupEndsAndUnfinishedFoldersAreListed) {
    // phonesim is made to stop answering reads partway through a file.
    ASSERT_TRUE(sim().control("mtp phone1 hang-at 100 read"));
    const std::string folder = base + "/hung";
    // --stall 1 ends the stalled transfer after one second instead of the default, and the command
    // exits 1.
    auto lines = run({"backup", loc, folder, "photo", "memo", "--stall", "1", "--data",
                      base + "/data"},
                     1);
    std::vector<int> states;
    for (const auto& l : lines)
        if (l.value("event", "") == "ZDLumoNotiResult") states.push_back(l["processState"]);
    // Both items end with processState 6, where a completed backup gives 5.
    EXPECT_EQ(states, (std::vector<int>{6, 6}));
    EXPECT_EQ(lines.back()["completed"], false);
    // Ended, not killed: it is not unfinished, it is an incomplete backup.
    lines = run({"partial", "--data", base + "/data"});
    EXPECT_EQ(lines.at(0)["partial"], json::array());
    // remove-partial refuses a folder that is not listed as partial, and the folder stays on disk.
    lines = run({"remove-partial", folder, "--data", base + "/data"}, 1);
    EXPECT_EQ(lines.at(0)["removed"], false);
    EXPECT_TRUE(fs::exists(folder));

    // With only photo chosen, Music is named as left out, and DCIM/Camera, which photo covers, is
    // not.
    lines = run({"uncovered", loc, "photo"});
    std::vector<std::string> paths;
    for (const auto& e : lines.at(0)["uncovered"]) paths.push_back(e["path"]);
    EXPECT_NE(std::find(paths.begin(), paths.end(), "Music"), paths.end());
    EXPECT_EQ(std::find(paths.begin(), paths.end(), "DCIM/Camera"), paths.end());
    // uncovered without items is a usage error, and --stall 0 is rejected by the option parser, so
    // both exit 2.
    run({"uncovered", loc}, 2);
    run({"backup", loc, folder, "memo", "--stall", "0"}, 2);
}

}  // namespace
}  // namespace brx
