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
    // Logs the text and always answers 1, whatever it says.
    int popupCancelled(const std::string& text) override {
        add("popup " + text);
        return 1;
    }
    void showDeviceList() override { add("showDeviceList"); }
    void repairStep1() override { add("repairStep1"); }
    // Logs the id with each argument in brackets, e.g. "ask popupBackupIncomplete
    // [MNU_Navigation]", which is the exact form the test rows look for.
    int ask(const Popup& p) override {
        std::string args;
        for (const auto& a : p.textArguments) args += " [" + a + "]";
        add("ask " + p.id + args);
        const auto it = answers.find(p.id);
        return it == answers.end() ? p.safeAnswer : it->second;
    }
    void setCancelButtonEnable(bool on) override { add(on ? "cancel on" : "cancel off"); }
    void continueAfterBackup(const json& items) override { add("continueAfterBackup " + items.dump()); }
    void retryBackup(const json& items) override { add("retryBackup " + items.dump()); }
    void cancelRepair() override { add("cancelRepair"); }
    void terminateAfterTransfer() override { add("terminate"); }

    // Popup answers by id; others get the popup's safe answer.
    std::map<std::string, int> answers;

    // Matches whole step strings only, so expected steps must be written exactly as `add` builds
    // them.
    bool saw(const std::string& step) const {
        std::lock_guard<std::mutex> guard(lock);
        return std::find(steps.begin(), steps.end(), step) != steps.end();
    }
    std::vector<std::string> steps;
    // Appended without the mutex; the tests read it only after the worker thread ended.
    std::vector<double> progress;
    mutable std::mutex lock;

  private:
    void add(std::string step) {
        std::lock_guard<std::mutex> guard(lock);
        steps.push_back(std::move(step));
    }
};

// One simulated phone on the real connection service. Each test must call startPhone first, since
// it creates the session store, the marker and the BackupRestore under test.
class KiteBackup : public dock::test::DockTest {
  protected:
    void startPhone() {
        start(json::array({{{"id", "phone1"}}}));
        loc = location("phone1");
        // The phone must be connected before its location is set on the run device.
        ASSERT_TRUE(recorder_.waitForState(loc, dock::kStateConnected));
        UIDeviceInfo d;
        d.model = "BRX-A100";
        // Every session assertion below reads the record under this model and IMEI.
        d.IMEI = "35000000000001";
        d.locationId = loc;
        d.latestVersion = "V9";
        state.setRunDevice(d);
        state.typeOfFunction = 2;
        // The session folder and the update marker both live under this support directory.
        fs::create_directories(dir_ / "support");
        sessions = std::make_unique<SessionStatus>((dir_ / "support").string());
        marker = std::make_unique<UpdateMarker>((dir_ / "support").string(), clock);
        bnr = std::make_unique<BackupRestore>(state, steps, main, *dock_, *sessions, *marker,
                                              center_);
    }
    // Waits for BackupRestore's thread before destroying it and the dock, so the thread never
    // outlives what it uses.
    void TearDown() override {
        if (bnr) bnr->waitForThreadEnd();
        bnr.reset();
        DockTest::TearDown();
    }
    // Runs the manual main thread until the exact step is logged. It returns false once the limit
    // of 30 passes.
    bool runUntilStep(const std::string& step) {
        return main.runUntil([&] { return steps.saw(step); }, 30);
    }
    // The phone's files of the categories, by path and checksum.
    std::set<std::string> dataOf(const std::set<std::string>& categories) {
        // Pairs each path with its crc32, so that comparing before and after checks the content
        // and not just the names.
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
    // The folder name is stamped from the given time and contains a 'T'.
    const auto folder = BackupRestore::createBackupPath((dir_ / "backups").string(), 1.7e9);
    ASSERT_TRUE(folder);
    EXPECT_NE(lastPathComponent(*folder).find('T'), std::string::npos);
    // Another backup of the same second gets a folder of its own (a failed one removes only what
    // it made, never an earlier backup).
    const auto second = BackupRestore::createBackupPath((dir_ / "backups").string(), 1.7e9);
    ASSERT_TRUE(second);
    // A second folder for the same time gets "-2" appended. It is removed right away so that only
    // the first one is used.
    EXPECT_EQ(*second, *folder + "-2");
    fs::remove(*second);

    // The backup items use their own names ("phonebook", "photo") rather than the phone's
    // categories ("contacts", "photos").
    bnr->repairBackup({{"BackupItems", {"phonebook", "memo", "photo"}}, {"BackupPath", *folder}});
    ASSERT_TRUE(runUntilStep(R"(continueAfterBackup ["phonebook","memo","photo"])"))
        << ::testing::PrintToString(steps.steps);
    bnr->waitForThreadEnd();
    main.runPending();
    EXPECT_EQ(steps.steps.front(), "status Kite_StatusBackingUp");
    EXPECT_TRUE(steps.saw("cancel on"));
    ASSERT_FALSE(steps.progress.empty());
    // The backup's progress ends at 25. Below, the restore stays between 75 and 100 and ends at
    // 100.
    EXPECT_DOUBLE_EQ(steps.progress.back(), 25);
    // After the backup the record is kBackupTaken, so the backup is only a kept one until the
    // repair marks the write.
    EXPECT_EQ(sessions->readSessionInfoForModel("BRX-A100", "35000000000001"),
              SessionStatus::kBackupTaken);
    EXPECT_EQ(bnr->pendingBackup("BRX-A100", "35000000000001"), *folder);
    // The location is cleared once the backup ends.
    EXPECT_EQ(bnr->bnrLocationId(), "");

    // The repair wipes the phone; after the reboot the restore writes it all back.
    ASSERT_TRUE(sim().control("mtp phone1 wipe"));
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
    // A successful restore removes the phone's record entirely.
    EXPECT_EQ(sessions->readSessionInfoForModel("BRX-A100", "35000000000001"), 0);
    EXPECT_TRUE(state.runDevice().repairCompleted);
    EXPECT_EQ(state.runDevice().version, "V9");
    EXPECT_TRUE(fs::exists(marker->path()));  // the repair's marker waits for the phone
}

// How a backup ends decides whether the repair may erase the phone: only a backup of every
// chosen item goes on (to the question before the erase); anything else erases nothing, keeps
// nothing half-made and tells the user.
struct BackupEnd {
    // Names the row in gtest output through PrintTo.
    const char* name;
    json items;
    // What happens during the backup, after the first item completed.
    enum Event { None, UserCancels, Unplug } event;
    std::map<std::string, int> answers;  // popup answers
    std::vector<std::string> expected;  // steps that must be seen
    // When true, the backup must lead on to the erase (repairStep1 or continueAfterBackup), be
    // stored as kBackupTaken, be pending, and stay on disk and listed. When false, none of these
    // may hold.
    bool recorded;                      // the backup is kept as the phone's backup
};

void PrintTo(const BackupEnd& c, std::ostream* os) { *os << c.name; }

class KiteBackupEnd : public KiteBackup, public ::testing::WithParamInterface<BackupEnd> {};

TEST_P(KiteBackupEnd, OnlyACompleteBackupLeadsToTheErase) {
    const auto& c = GetParam();
    startPhone();
    steps.answers = c.answers;
    const auto folder = (dir_ / "backups" / "b1").string();
    const auto before = dataOf({"contacts", "memo", "photos", "music"});
    std::atomic<bool> acted{false};
    if (c.event != BackupEnd::None)
        recorder_.setOnNotice([&](const Notification& n) {
            if (n.name != dock::kNotiResult || n.userInfo["ProcessState"] != 5 || acted.exchange(true))
                return;
            if (c.event == BackupEnd::UserCancels) {
                main.post([&] { bnr->cancelBackup(); });
            } else {
                sim().control("unplug phone1");
                main.post([&] { bnr->phoneGone(loc); });
            }
        });
    bnr->repairBackup({{"BackupItems", c.items}, {"BackupPath", folder}});
    // Idle (`busy` false) is the end state for every row, whether the backup succeeded or not.
    ASSERT_TRUE(main.runUntil([&] { return !bnr->busy(); }, 30))
        << ::testing::PrintToString(steps.steps);
    bnr->waitForThreadEnd();
    main.runPending();
    // The handler is cleared before the checks so it cannot act during them.
    recorder_.setOnNotice(nullptr);
    for (const auto& step : c.expected) EXPECT_TRUE(steps.saw(step)) << step << "\n" << ::testing::PrintToString(steps.steps);
    EXPECT_EQ(steps.saw("repairStep1") || steps.saw("continueAfterBackup " + c.items.dump()),
              c.recorded);
    const int session = sessions->readSessionInfoForModel("BRX-A100", "35000000000001");
    EXPECT_EQ(session, c.recorded ? SessionStatus::kBackupTaken : 0);
    EXPECT_EQ(bnr->pendingBackup("BRX-A100", "35000000000001").has_value(), c.recorded);
    // A backup the repair does not use is not left behind; one it uses is listed.
    EXPECT_EQ(fs::exists(folder), c.recorded);
    bool listed = false;
    for (const auto& entry : dock_->backupFileList(nullptr))
        listed = listed || entry.value("BackupPath", "") == folder;
    EXPECT_EQ(listed, c.recorded);
    EXPECT_EQ(bnr->bnrLocationId(), "");
    // The phone was never touched.
    if (c.event != BackupEnd::Unplug) {
        EXPECT_EQ(dataOf({"contacts", "memo", "photos", "music"}), before);
    }
}

// With no answer set, ask returns the popup's safe answer, which stops the repair. Answer 2 to
// popupBackupIncomplete tries again, while 0 goes on but still needs 0 to
// popupContinueWithoutCategories. "navigation" is an item the phone cannot give.
INSTANTIATE_TEST_SUITE_P(
    Rows, KiteBackupEnd,
    ::testing::Values(
        BackupEnd{"AllItemsCopied", json::array({"phonebook", "memo"}), BackupEnd::None, {},
                  {"status Kite_StatusBackingUp"}, true},
        // An item the phone cannot give never completes: the user is told which and stops.
        BackupEnd{"OneItemMissingStopsWithThePhoneUntouched",
                  json::array({"phonebook", "navigation"}), BackupEnd::None, {},
                  {"ask popupBackupIncomplete [MNU_Navigation]", "cancelRepair"}, false},
        BackupEnd{"OneItemMissingTryAgain", json::array({"phonebook", "navigation"}),
                  BackupEnd::None, {{"popupBackupIncomplete", 2}},
                  {"ask popupBackupIncomplete [MNU_Navigation]"}, false},
        // Going on without it needs a second yes that names it.
        BackupEnd{"OneItemMissingGoOnButSecondQuestionSaysNo",
                  json::array({"phonebook", "navigation"}), BackupEnd::None,
                  {{"popupBackupIncomplete", 0}},
                  {"ask popupContinueWithoutCategories [MNU_Navigation]", "cancelRepair"}, false},
        BackupEnd{"OneItemMissingGoOnConfirmed", json::array({"phonebook", "navigation"}),
                  BackupEnd::None,
                  {{"popupBackupIncomplete", 0}, {"popupContinueWithoutCategories", 0}},
                  {"ask popupContinueWithoutCategories [MNU_Navigation]", "repairStep1"}, true},
        BackupEnd{"CancelledByTheUserEndsTheRepair", json::array({"memo", "photo", "music"}),
                  BackupEnd::UserCancels, {},
                  {"popup The backup of your device has been cancelled.", "cancelRepair",
                   "ask popupBackupStopped"},
                  false},
        BackupEnd{"UnpluggedEndsTheRepairWithAMessage", json::array({"memo", "photo", "music"}),
                  BackupEnd::Unplug, {}, {"cancelRepair", "ask popupBackupDisconnected"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A restore that does not put every file back keeps the backup for another attempt.
TEST_F(KiteBackup, RestoreCancelledKeepsTheBackupAndSaysSo) {
    startPhone();
    const auto folder = (dir_ / "backups" / "kept").string();
    bnr->repairBackup({{"BackupItems", {"memo", "photo", "music"}}, {"BackupPath", folder}});
    ASSERT_TRUE(runUntilStep(R"(continueAfterBackup ["memo","photo","music"])"));
    bnr->waitForThreadEnd();
    main.runPending();
    ASSERT_TRUE(sim().control("mtp phone1 wipe"));
    // Set by hand because no repair runs in this test to mark the write.
    sessions->writeSessionInfoForModel("BRX-A100", "35000000000001", SessionStatus::kRestorePending);
    std::atomic<bool> acted{false};
    recorder_.setOnNotice([&](const Notification& n) {
        if (n.name == dock::kNotiResult && n.userInfo["ProcessState"] == 5 && !acted.exchange(true))
            main.post([&] { bnr->cancelRestore(); });
    });
    bnr->repairRestore(folder);
    ASSERT_TRUE(main.runUntil([&] { return !bnr->busy(); }, 30))
        << ::testing::PrintToString(steps.steps);
    // The incomplete-restore question carries the backup folder as its argument.
    EXPECT_TRUE(steps.saw("ask popupRestoreIncomplete [" + folder + "]"))
        << ::testing::PrintToString(steps.steps);
    bnr->waitForThreadEnd();
    recorder_.setOnNotice(nullptr);
    EXPECT_FALSE(steps.saw("status Kite_StatusRestoreSuccessful"));
    EXPECT_TRUE(steps.saw("cancelRepair"));
    // The memo copy left in the backup shows that the cancelled restore kept the backup.
    EXPECT_TRUE(fs::exists(folder + "/memo"));
    // The record stays at kRestorePending, so the restore is offered again.
    EXPECT_EQ(sessions->readSessionInfoForModel("BRX-A100", "35000000000001"),
              SessionStatus::kRestorePending);
    bool listed = false;
    for (const auto& entry : dock_->backupFileList(nullptr))
        listed = listed || entry.value("BackupPath", "") == folder;
    EXPECT_TRUE(listed);
    EXPECT_TRUE(bnr->pendingBackup("BRX-A100", "35000000000001").has_value());
}

TEST_F(KiteBackup, RestoreUnpluggedKeepsTheBackup) {
    startPhone();
    const auto folder = (dir_ / "backups" / "kept").string();
    bnr->repairBackup({{"BackupItems", {"memo", "photo", "music"}}, {"BackupPath", folder}});
    ASSERT_TRUE(runUntilStep(R"(continueAfterBackup ["memo","photo","music"])"));
    bnr->waitForThreadEnd();
    main.runPending();
    ASSERT_TRUE(sim().control("mtp phone1 wipe"));
    std::atomic<bool> acted{false};
    recorder_.setOnNotice([&](const Notification& n) {
        if (n.name == dock::kNotiResult && n.userInfo["ProcessState"] == 5 && !acted.exchange(true)) {
            sim().control("unplug phone1");
            main.post([&] { bnr->phoneGone(loc); });
        }
    });
    bnr->repairRestore(folder);
    ASSERT_TRUE(main.runUntil([&] { return !bnr->busy(); }, 30))
        << ::testing::PrintToString(steps.steps);
    EXPECT_TRUE(steps.saw("ask popupRestoreDisconnected [" + folder + "]"))
        << ::testing::PrintToString(steps.steps);
    bnr->waitForThreadEnd();
    main.runPending();
    recorder_.setOnNotice(nullptr);
    EXPECT_FALSE(steps.saw("status Kite_StatusRestoreSuccessful"));
    EXPECT_TRUE(fs::exists(folder + "/memo"));
    // Some part of the backup must remain after the unplug: a category folder, or at least a
    // non-empty folder.
    EXPECT_TRUE(fs::exists(folder + "/photo") || fs::exists(folder + "/music") ||
                !fs::is_empty(folder));
}

TEST_F(KiteBackup, RestoreWithNothingToRestoreFails) {
    startPhone();
    const auto empty = (dir_ / "backups" / "empty").string();
    // An existing but empty backup folder: the restore fails, and the folder is kept rather than
    // removed.
    fs::create_directories(empty);
    bnr->repairRestore(empty);
    ASSERT_TRUE(main.runUntil([&] { return !bnr->busy(); }, 30))
        << ::testing::PrintToString(steps.steps);
    EXPECT_TRUE(steps.saw("cancelRepair"));
    EXPECT_TRUE(steps.saw("ask popupRestoreIncomplete [" + empty + "]"));
    EXPECT_TRUE(fs::exists(empty));
    EXPECT_FALSE(steps.saw("status Kite_StatusRestoreSuccessful"));
}

TEST_F(KiteBackup, RepairWithoutABackupEndsAtOnce) {
    startPhone();
    // With no backup the repair ends successfully at once, reporting a single progress value of
    // 100.
    bnr->repairRestore(std::nullopt);
    ASSERT_TRUE(runUntilStep("status Kite_StatusRepairSuccessful"));
    bnr->waitForThreadEnd();
    main.runPending();
    EXPECT_EQ(steps.progress, std::vector<double>{100});
    EXPECT_FALSE(bnr->checkForShowViewsOfRestore());
}

}  // namespace
}  // namespace brx::kite
