// Backup and restore around a repair, through the real connection service and a phonesim phone.
#include "kite/core/backup_restore.h"

#include <gtest/gtest.h>

#include "phonedock/tests/dock_fixture.h"

namespace brx::kite {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class BackupRecorder final : public BackupSteps {
  public:
    void repairDeviceUIStatus(const std::string& key) override { add("status " + key); }
    void setProgressValue(double percent) override { progress.push_back(percent); }
    void enableFinishButton() override { add("finish on"); }
    void downloadCanceledUIUpdate() override { add("downloadCanceledUIUpdate"); }
    void popupBackupFailWarning() override { add("popupBackupFailWarning"); }
    void popupRestoreFailWarning() override { add("popupRestoreFailWarning"); }
    int popupCancelled(const std::string& text) override {
        add("popup " + text);
        return 1;
    }
    void showDeviceList() override { add("showDeviceList"); }
    void repairStep1() override { add("repairStep1"); }

    bool saw(const std::string& step) const {
        std::lock_guard<std::mutex> guard(lock);
        return std::find(steps.begin(), steps.end(), step) != steps.end();
    }
    std::vector<std::string> steps;
    std::vector<double> progress;
    mutable std::mutex lock;

  private:
    void add(std::string step) {
        std::lock_guard<std::mutex> guard(lock);
        steps.push_back(std::move(step));
    }
};

class KiteBackup : public dock::test::DockTest {
  protected:
    void startPhone() {
        start(json::array({{{"id", "phone1"}}}));
        loc = location("phone1");
        ASSERT_TRUE(recorder_.waitForState(loc, dock::kStateConnected));
        UIDeviceInfo d;
        d.model = "BRX-A100";
        d.IMEI = "35000000000001";
        d.locationId = loc;
        d.latestVersion = "V9";
        state.setRunDevice(d);
        state.typeOfFunction = 2;
        fs::create_directories(dir_ / "support");
        sessions = std::make_unique<SessionStatus>((dir_ / "support").string());
        marker = std::make_unique<UpdateMarker>((dir_ / "support").string(), clock);
        bnr = std::make_unique<BackupRestore>(state, steps, main, *dock_, *sessions, *marker,
                                              center_);
    }
    void TearDown() override {
        if (bnr) bnr->waitForThreadEnd();
        bnr.reset();
        DockTest::TearDown();
    }
    bool runUntilStep(const std::string& step) {
        return main.runUntil([&] { return steps.saw(step); }, 30);
    }
    // The phone's files of the categories, by path and checksum.
    std::set<std::string> dataOf(const std::set<std::string>& categories) {
        std::set<std::string> out;
        for (const auto& f : phoneData("phone1"))
            if (categories.count(f["category"]))
                out.insert(f["path"].get<std::string>() + " " + f["crc32"].dump());
        return out;
    }

    std::string loc;
    VirtualClock clock;
    ManualMainThread main{clock};
    BackupRecorder steps;
    KiteState state;
    std::unique_ptr<SessionStatus> sessions;
    std::unique_ptr<UpdateMarker> marker;
    std::unique_ptr<BackupRestore> bnr;
};

TEST_F(KiteBackup, BackupWipeAndRestoreGiveBackTheSameData) {
    startPhone();
    const std::set<std::string> categories = {"contacts", "memo", "photos"};
    const auto before = dataOf(categories);
    ASSERT_GE(before.size(), 3u);
    const auto folder = BackupRestore::createBackupPath((dir_ / "backups").string(), 1.7e9);
    ASSERT_TRUE(folder);
    EXPECT_NE(lastPathComponent(*folder).find('T'), std::string::npos);

    bnr->repairBackup({{"BackupItems", {"phonebook", "memo", "photo"}}, {"BackupPath", *folder}});
    ASSERT_TRUE(runUntilStep("repairStep1")) << ::testing::PrintToString(steps.steps);
    bnr->waitForThreadEnd();
    main.runPending();
    EXPECT_EQ(steps.steps.front(), "status Kite_StatusBackingUp");
    ASSERT_FALSE(steps.progress.empty());
    EXPECT_DOUBLE_EQ(steps.progress.back(), 25);
    EXPECT_EQ(sessions->readSessionInfoForModel("BRX-A100", "35000000000001"),
              SessionStatus::kBackupTaken);
    EXPECT_EQ(bnr->pendingBackup("BRX-A100", "35000000000001"), *folder);
    EXPECT_EQ(bnr->bnrLocationId(), "");

    // The repair wipes the phone; after the reboot the restore writes it all back.
    ASSERT_TRUE(sim_.control("mtp phone1 wipe"));
    ASSERT_TRUE(dataOf(categories).empty());
    steps.progress.clear();
    bnr->repairRestore(*folder);
    ASSERT_TRUE(runUntilStep("status Kite_StatusRestoreSuccessful"))
        << ::testing::PrintToString(steps.steps);
    bnr->waitForThreadEnd();
    main.runPending();
    EXPECT_EQ(dataOf(categories), before);
    EXPECT_DOUBLE_EQ(steps.progress.back(), 100);
    EXPECT_GE(*std::min_element(steps.progress.begin(), steps.progress.end()), 75);
    // The restored backup is gone from disk and from the service's list.
    EXPECT_FALSE(fs::exists(*folder));
    for (const auto& entry : dock_->backupFileList(nullptr))
        EXPECT_NE(entry.value("BackupPath", ""), *folder);
    EXPECT_EQ(sessions->readSessionInfoForModel("BRX-A100", "35000000000001"), 0);
    EXPECT_TRUE(state.runDevice().repairCompleted);
    EXPECT_EQ(state.runDevice().version, "V9");
    EXPECT_TRUE(fs::exists(marker->path()));  // the repair's marker waits for the phone
}

TEST_F(KiteBackup, CancelledBackupContinuesTheRepairWithWhatWasCopied) {
    startPhone();
    const auto folder = (dir_ / "backups" / "cancelled").string();
    recorder_.setOnNotice([&](const Notification& n) {
        if (n.name == dock::kNotiResult && n.userInfo["ProcessState"] == 5)
            main.post([&] { bnr->cancelBackup(); });
    });
    bnr->repairBackup({{"BackupItems", {"memo", "photo", "music"}}, {"BackupPath", folder}});
    ASSERT_TRUE(runUntilStep("repairStep1")) << ::testing::PrintToString(steps.steps);
    recorder_.setOnNotice(nullptr);
    EXPECT_TRUE(state.isBackupCancel);
    EXPECT_TRUE(steps.saw("popup The backup of your device has been cancelled."));
    EXPECT_TRUE(fs::exists(folder + "/memo"));
    EXPECT_EQ(bnr->pendingBackup("BRX-A100", "35000000000001"), folder);
}

TEST_F(KiteBackup, RestoreWithNothingToRestoreFails) {
    startPhone();
    const auto empty = (dir_ / "backups" / "empty").string();
    fs::create_directories(empty);
    bnr->repairRestore(empty);
    ASSERT_TRUE(runUntilStep("showDeviceList")) << ::testing::PrintToString(steps.steps);
    EXPECT_TRUE(steps.saw("popupRestoreFailWarning"));
    EXPECT_FALSE(steps.saw("status Kite_StatusRestoreSuccessful"));
}

TEST_F(KiteBackup, RepairWithoutABackupEndsAtOnce) {
    startPhone();
    bnr->repairRestore(std::nullopt);
    ASSERT_TRUE(runUntilStep("status Kite_StatusRepairSuccessful"));
    bnr->waitForThreadEnd();
    main.runPending();
    EXPECT_EQ(steps.progress, std::vector<double>{100});
    EXPECT_FALSE(bnr->checkForShowViewsOfRestore());
}

}  // namespace
}  // namespace brx::kite
