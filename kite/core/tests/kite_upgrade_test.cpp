#include "common/registry/imei.h"
#include "kite/core/device_list.h"
#include "kite/core/tests/kite_e2e_fixture.h"

namespace brx::kite::test {
namespace {

// The progress the bar showed during the run, in order.
std::vector<double> bar(const RecordingScreens& screens) {
    return screens.progress();
}

bool nonDecreasing(const std::vector<double>& values) {
    for (size_t i = 1; i < values.size(); ++i)
        if (values[i] + 1e-9 < values[i - 1]) return false;
    return true;
}

TEST_F(KiteE2E, UpgradeWithFreshDownloadFlashesThePhoneAndReportsToTheServer) {
    start(json::array({demoPhone("p1", "356789012345678")}));
    const auto loc = location("p1");
    ASSERT_FALSE(loc.empty());
    ASSERT_TRUE(pumpUntil([&] { return listed(loc); }, 30)) << "the phone was never listed";

    delegate_->chooseDevice(loc, true);
    ASSERT_TRUE(pumpUntil([&] { return sawStatus("Kite_StatusUpgradeAvailable"); }, 40));
    delegate_->didClickStartUpdateButton();
    ASSERT_TRUE(pumpUntil(
        [&] { return sawStatus("Kite_StatusUpdateSuccessful") || screens_.saw("flowFailed"); },
        120));
    ASSERT_FALSE(screens_.saw("flowFailed")) << screens_.callsNamed("flowFailed")[0].dump();

    // Status and bar: download, then flashing, ending at exactly 100 and never going back.
    const auto statuses = screens_.statuses();
    const auto downloading =
        std::find(statuses.begin(), statuses.end(), "Kite_StatusDownloadingUpdate");
    const auto upgrading = std::find(statuses.begin(), statuses.end(), "Kite_StatusUpgrading");
    ASSERT_NE(downloading, statuses.end());
    ASSERT_NE(upgrading, statuses.end());
    EXPECT_LT(downloading, upgrading);
    auto progress = bar(screens_);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100.0);
    // Everything from the download's start on: 0 .. 100 without a step back.
    auto from = std::find(progress.begin(), progress.end(), 0.0);
    EXPECT_TRUE(nonDecreasing(std::vector<double>(from, progress.end())));
    // The bar moves while the phone is switched into download mode: between the end of
    // unpacking (71) and the start of flashing (75).
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(),
                            [](double v) { return v > 71 && v < 75; }))
        << ::testing::PrintToString(progress);

    // The server saw the download and got the success report.
    EXPECT_FALSE(downloadRequests().empty());
    ASSERT_TRUE(pumpUntil([&] { return !velasimLogs().empty(); }, 30));
    const auto log = velasimLogs().front();
    EXPECT_NE(log.dump().find("\"1\""), std::string::npos) << log.dump();

    // The registry holds the new version; the phone reboots with it.
    const auto run = delegate_->state().runDevice();
    ASSERT_FALSE(run.latestVersion.empty());
    registry_->reLoadDeviceInfoFile();
    const Device* record = findRecord(*registry_, kModel, "356789012345678");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->currentBinayrVersion, run.latestVersion);
    auto phone = phones_.waitForPhoneState(
        "p1", [&](const json& s) { return s.value("version", "") == run.latestVersion; }, 30);
    EXPECT_TRUE(phone) << "the phone does not report " << run.latestVersion;

    // 60 s later the screens return to idle and the connection service runs again.
    main_.advance(61);
    EXPECT_TRUE(delegate_->phoneDockRunning());
    EXPECT_FALSE(delegate_->state().isUpgrading);
    EXPECT_FALSE(delegate_->state().isDeviceDownloading);
}

}  // namespace
}  // namespace brx::kite::test
