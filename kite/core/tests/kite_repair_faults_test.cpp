// A repair with backup whose transfer breaks, end to end through phonesim's faults: a file that
// cannot be read, a phone that leaves the bus or stops answering in the middle of the backup or of
// the restore, and a download-mode switch that fails after a complete backup. Each row checks
// where it ends: the phone's files and version, and what the backup folder holds.
#include <signal.h>
#include <sys/wait.h>

#include <random>
#include <set>

#include "kite/core/backup_choice.h"
#include "kite/core/session_status.h"
#include "kite/core/tests/kite_e2e_fixture.h"

namespace brx::kite::test {
namespace {

constexpr const char* kImei = "356789012345678";

// The categories backed up and the phone folders they cover.
const json kBackupItems = json::array({"phonebook", "memo", "photo"});
const std::vector<std::string> kCoveredFolders = {"PhoneData/Contacts", "PhoneData/Memo",
                                                  "DCIM/Camera"};
// The large photo every fault strikes in (3 MiB; the faults come after 1 MB of it).
constexpr const char* kLargePhoto = "DCIM/Camera/holiday 2026 ü.jpg";

class KiteRepairFaults : public KiteE2E {
  protected:
    KiteRepairFaults() { transferStallTimeout_ = 1.0; }

    // The user's own data on the phone, next to what phonesim seeds.
    void seedUserData() {
        put(kLargePhoto, randomBytes(3u << 20, 11));
        put("DCIM/Camera/empty.jpg", "");
        fs::create_directories(home_->storageFolder("p1") / "DCIM/Camera/Empty album");
        put("PhoneData/Memo/shopping list.txt", "bread, milk");
        put("Download/ticket.pdf", "a file no category covers");
    }
    void put(const std::string& path, const std::string& bytes) {
        const fs::path p = home_->storageFolder("p1") / path;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    static std::string randomBytes(size_t n, unsigned seed) {
        std::mt19937 rng(seed);
        std::string s(n, '\0');
        for (auto& c : s) c = static_cast<char>(rng());
        return s;
    }
    // Every file (its size and a digest of its bytes) and folder ("/") on the phone's storage, or
    // only those of the backed-up categories.
    std::map<std::string, std::string> phoneFiles(bool coveredOnly = false) {
        std::map<std::string, std::string> out;
        const fs::path base = home_->storageFolder("p1");
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(base, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const std::string rel = fs::relative(it->path(), base).string();
            if (coveredOnly) {
                bool covered = false;
                for (const auto& f : kCoveredFolders)
                    covered |= rel.compare(0, f.size() + 1, f + "/") == 0;
                if (!covered) continue;
            }
            if (it->is_directory()) {
                out[rel] = "/";
            } else {
                std::ifstream in(it->path(), std::ios::binary);
                const std::string bytes(std::istreambuf_iterator<char>(in), {});
                // Size and a digest: failures stay readable.
                out[rel] = std::to_string(bytes.size()) + " bytes, " +
                           std::to_string(std::hash<std::string>{}(bytes));
            }
        }
        return out;
    }
    int session() {
        return SessionStatus(settings_->appSupportDir).readSessionInfoForModel(kModel, kImei);
    }
    // The repair's write completed (the record is written as the flash begins, and again as it
    // completes).
    bool flashed() {
        return !SessionStatus(settings_->appSupportDir)
                    .readRecord(kModel, kImei)
                    .flashedAt.empty();
    }
    std::vector<std::string> backupFolders() {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(root_ / "backups", ec))
            out.push_back(entry.path().string());
        return out;
    }
    size_t listedBackups() {
        const auto list = dock_->backupFileList(nullptr);
        return list.is_array() ? list.size() : 0;
    }
    size_t partialBackups() {
        const auto list = dock_->partialBackupList(nullptr);
        return list.is_array() ? list.size() : 0;
    }
    bool shown(const std::string& popup) {
        const auto all = screens_.popups();
        return std::find(all.begin(), all.end(), popup) != all.end();
    }
    json phone(const std::string& key) {
        auto state = phones_.phoneState("p1");
        return state ? state->value(key, json()) : json();
    }
    // The repair as its user clicks through it: the notice, the backup of kBackupItems, yes to
    // the erase, and next on the waiting and almost-done views. `onStatus` runs at each status.
    void clickThrough(std::function<void(const std::string&)> onStatus = nullptr) {
        screens_.answers["popupEraseAfterBackup"] = 0;
        screens_.onCall = [this, onStatus](const json& call) {
            if (call["call"] == "showView" &&
                call["view"] == static_cast<int>(ScreenView::GoogleAccountNotice))
                main_.post([this] { delegate_->didClickNextOnGoogleAccountNotice(); });
            if (call["call"] == "showBackupChoice")
                main_.post([this] { delegate_->repairContinue(0, kBackupItems); });
            if (call["call"] == "almostDone")
                main_.post([this] {
                    if (beforeRestore_) beforeRestore_();
                    delegate_->didClickNextButtonOnWaitingDeviceRebootView();
                    delegate_->didClickNextButtonOnAlmostDoneView();
                });
            if (call["call"] == "status" && onStatus) onStatus(call["key"].get<std::string>());
        };
    }
    // The erase question named what the backup leaves out: the phone's own folders by name
    // ("Download" holds a file of the user's; "DCIM" only the backed-up camera folder), and the
    // rest in words.
    void expectEraseQuestionNamesUncovered() {
        std::vector<json> asked;
        for (const auto& c : screens_.callsNamed("popup"))
            if (c["id"] == "popupEraseAfterBackup") asked.push_back(c);
        ASSERT_EQ(asked.size(), 1u);
        const auto notCovered = asked[0]["arguments"][1].get<std::string>();
        std::set<std::string> names;
        for (size_t from = 0;;) {
            const auto comma = notCovered.find(", ", from);
            names.insert(notCovered.substr(from, comma - from));
            if (comma == std::string::npos) break;
            from = comma + 2;
        }
        EXPECT_TRUE(names.count("Download")) << notCovered;
        // A category offered and not chosen: by its title, not its folder.
        EXPECT_TRUE(names.count(backupCategoryTitle("music"))) << notCovered;
        EXPECT_FALSE(names.count("Music")) << notCovered;
        EXPECT_TRUE(names.count("MNU_NotCoveredByBackup")) << notCovered;
        EXPECT_FALSE(names.count("DCIM")) << notCovered;
        EXPECT_FALSE(names.count("DCIM/Camera")) << notCovered;
        for (const auto& name : names)
            EXPECT_EQ(name.rfind("PhoneData/Memo", 0), std::string::npos);
    }
    // Runs when the phone is back from its repair, before the restore starts.
    std::function<void()> beforeRestore_;
    // Starts the chosen phone's repair and waits until it is written and back in normal mode, the
    // connection service's restart (3 s) past: the restore is under way.
    void repairUntilThePhoneIsBack(const std::string& loc) {
        delegate_->chooseDevice(loc, false);
        main_.runPending();
        delegate_->didClickStartRepairButton();
        ASSERT_TRUE(pumpUntil([&] { return flashed() || screens_.saw("flowFailed"); }, 120))
            << "the flash never completed; popups " << ::testing::PrintToString(screens_.popups());
        ASSERT_FALSE(screens_.saw("flowFailed"));
        ASSERT_TRUE(phones_.waitForState("p1", "normal", 30));
        main_.advance(3.5);
    }
    bool restoreEnded() {
        return sawStatus("Kite_StatusRestoreSuccessful") ||
               sawStatus("Kite_StatusRepairSuccessful") || screens_.saw("flowFailed") ||
               shown("popupRestoreDisconnected") || shown("popupRestoreIncomplete");
    }
    // Nothing runs any more: no transfer, no repair, and the user was told.
    bool repairOver(const std::string& popup) {
        return shown(popup) && !delegate_->backup().busy() &&
               delegate_->backup().bnrLocationId().empty() && !delegate_->state().isRepairing;
    }
};

// A fault during the backup: the repair stops with the phone as it was, and the partial copy is
// never taken for a backup.
struct BackupFaultRow {
    const char* name;
    const char* fault;  // "mtp p1 <fault>", sent before the repair starts
    const char* popup;  // what the user is told
    bool leavesTheBus;
    friend void PrintTo(const BackupFaultRow& row, std::ostream* os) { *os << row.name; }
};

class KiteBackupFault : public KiteRepairFaults,
                        public ::testing::WithParamInterface<BackupFaultRow> {};

TEST_P(KiteBackupFault, PhoneIsNeverFlashedAndThePartialCopyIsNoBackup) {
    const auto& row = GetParam();
    // Stop on the which-categories-failed question (also its safe answer).
    screens_.answers["popupBackupIncomplete"] = 1;
    clickThrough();
    start(json::array({demoPhone("p1", kImei)}));
    const auto loc = location("p1");
    ASSERT_TRUE(pumpUntil([&] { return listed(loc); }, 30)) << "the phone was never listed";
    seedUserData();
    const auto before = phoneFiles();
    ASSERT_TRUE(phones_.control(std::string("mtp p1 ") + row.fault));
    delegate_->chooseDevice(loc, false);
    main_.runPending();
    delegate_->didClickStartRepairButton();

    ASSERT_TRUE(pumpUntil([&] { return repairOver(row.popup); }, 60))
        << "the repair did not end with " << row.popup << "; popups "
        << ::testing::PrintToString(screens_.popups());
    main_.runUntil([] { return false; }, 0.5);
    // The user could stop it while it ran, and was told (no erase question came).
    EXPECT_TRUE(sawStatus("Kite_StatusBackingUp"));
    EXPECT_TRUE(screens_.saw("cancelButton", "on", true));
    EXPECT_FALSE(shown("popupEraseAfterBackup"));
    EXPECT_FALSE(shown("popupContinueWithoutCategories"));
    EXPECT_FALSE(sawStatus("Kite_StatusDownloadingRepair"));
    EXPECT_TRUE(downloadRequests().empty());
    EXPECT_EQ(session(), 0);

    if (row.leavesTheBus) {
        EXPECT_EQ(phone("state"), "unplugged");
        ASSERT_TRUE(phones_.control("plug p1"));
        ASSERT_TRUE(phones_.waitForState("p1", "normal", 20));
        ASSERT_TRUE(pumpPolling([&] { return delegate_->devices().device(loc).has_value(); }, 30))
            << "the phone was not listed again";
        main_.runUntil([] { return false; }, 0.5);
        // Nothing is offered to restore from the partial copy.
        EXPECT_FALSE(shown("popupPendingRestore"));
    }
    // The phone: never flashed, in normal mode, its version and every file as they were.
    ASSERT_TRUE(phones_.waitForState("p1", "normal", 20));
    EXPECT_EQ(phone("flashes"), 0);
    EXPECT_EQ(phone("version"), kOldVersion);
    EXPECT_EQ(phoneFiles(), before);
    // The backup folder: no backup listed, nothing unfinished left behind.
    EXPECT_EQ(listedBackups(), 0u);
    EXPECT_EQ(partialBackups(), 0u);
    EXPECT_TRUE(backupFolders().empty()) << ::testing::PrintToString(backupFolders());
    EXPECT_FALSE(delegate_->backup().hasPendingBackups());
}

INSTANTIATE_TEST_SUITE_P(Rows, KiteBackupFault,
                         ::testing::Values(BackupFaultRow{"ReadFault",
                                                          "read-fault holiday 2026 ü.jpg",
                                                          "popupBackupIncomplete", false},
                                           BackupFaultRow{"Unplug", "unplug-at 1000000 read",
                                                          "popupBackupDisconnected", true},
                                           BackupFaultRow{"Hang", "hang-at 1000000 read",
                                                          "popupBackupIncomplete", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A fault during the restore: the backup is kept and the user told; with the phone back, the
// restore offered again puts every file back and only then is the backup deleted.
struct RestoreFaultRow {
    const char* name;
    const char* fault;  // sent when the restore starts
    const char* popup;
    bool leavesTheBus;
    friend void PrintTo(const RestoreFaultRow& row, std::ostream* os) { *os << row.name; }
};

class KiteRestoreFault : public KiteRepairFaults,
                         public ::testing::WithParamInterface<RestoreFaultRow> {};

TEST_P(KiteRestoreFault, BackupIsKeptUntilEveryFileIsBack) {
    const auto& row = GetParam();
    bool faulted = false;
    clickThrough([&](const std::string& status) {
        if (status == "Kite_StatusRestoring" && !faulted) {
            faulted = true;
            phones_.control(std::string("mtp p1 ") + row.fault);
        }
    });
    start(json::array({demoPhone("p1", kImei)}));
    const auto loc = location("p1");
    ASSERT_TRUE(pumpUntil([&] { return listed(loc); }, 30)) << "the phone was never listed";
    seedUserData();
    const auto before = phoneFiles(true);
    repairUntilThePhoneIsBack(loc);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(pumpUntil([&] { return restoreEnded(); }, 90)) << "the restore never ended";
    main_.runUntil([] { return false; }, 0.5);
    ASSERT_TRUE(faulted);
    EXPECT_TRUE(shown(row.popup)) << ::testing::PrintToString(screens_.popups());
    EXPECT_FALSE(sawStatus("Kite_StatusRestoreSuccessful"));
    EXPECT_FALSE(sawStatus("Kite_StatusRepairSuccessful"));
    // The backup: kept on disk and listed, the restore still pending.
    ASSERT_EQ(backupFolders().size(), 1u);
    EXPECT_EQ(listedBackups(), 1u);
    EXPECT_NE(session(), 0);
    EXPECT_FALSE(delegate_->state().isRepairing);
    expectEraseQuestionNamesUncovered();

    // The phone comes back; the restore is offered with its own question (a restore that did
    // not finish is not replayed by a default answer), taken, and this time completes.
    screens_.answers["popupUnfinishedRestore"] = 0;
    if (row.leavesTheBus) {
        ASSERT_TRUE(phones_.control("plug p1"));
        ASSERT_TRUE(phones_.waitForState("p1", "normal", 20));
    } else {
        // Unplugged and plugged again by the user.
        ASSERT_TRUE(phones_.control("unplug p1"));
        ASSERT_TRUE(pumpPolling([&] { return !delegate_->devices().device(loc); }, 30));
        ASSERT_TRUE(phones_.control("plug p1"));
    }
    ASSERT_TRUE(pumpUntil([&] { return sawStatus("Kite_StatusRestoreSuccessful"); }, 90))
        << "the restore was not completed after the phone came back; popups "
        << ::testing::PrintToString(screens_.popups());
    main_.runPending();
    EXPECT_TRUE(shown("popupUnfinishedRestore"));
    EXPECT_FALSE(shown("popupPendingRestore"));
    EXPECT_EQ(phoneFiles(true), before);
    EXPECT_EQ(phone("flashes"), 1);
    EXPECT_EQ(session(), 0);
    EXPECT_TRUE(backupFolders().empty());
    EXPECT_EQ(listedBackups(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, KiteRestoreFault,
                         ::testing::Values(RestoreFaultRow{"Unplug", "unplug-at 1000000 write",
                                                           "popupRestoreDisconnected", true},
                                           RestoreFaultRow{"Hang", "hang-at 1000000 write",
                                                           "popupRestoreIncomplete", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A complete backup, then the switch to download mode fails (the phone answers and stays in
// normal mode); the user puts the phone into download mode by hand and recovers it from there.
// The recovery ends with the backup put back, never "complete" with the backup left unmentioned.
TEST_F(KiteRepairFaults, FailedSwitchThenRecoveryRestoresTheBackup) {
    auto config = demoPhone("p1", kImei);
    config["modeChangeFault"] = "refuse";
    clickThrough();
    screens_.answers["popupPendingRestore"] = 0;
    start(json::array({config}));
    const auto loc = location("p1");
    ASSERT_TRUE(pumpUntil([&] { return listed(loc); }, 30)) << "the phone was never listed";
    seedUserData();
    const auto before = phoneFiles(true);
    delegate_->chooseDevice(loc, false);
    main_.runPending();
    delegate_->didClickStartRepairButton();
    // The backup completes, the erase is agreed, the switch fails.
    ASSERT_TRUE(pumpUntil([&] { return shown("popupEraseAfterBackup"); }, 60))
        << ::testing::PrintToString(screens_.popups());
    ASSERT_TRUE(pumpPolling(
        [&] {
            auto state = phones_.phoneState("p1");
            return state && state->value("atCommands", json::object()).value("AT+VELA?", 0) > 0;
        },
        60))
        << "the switch was never asked for";
    ASSERT_TRUE(pumpPolling([&] { return !delegate_->state().isRepairing; }, 60))
        << "the repair did not end after the failed switch";
    main_.runUntil([] { return false; }, 0.5);
    EXPECT_EQ(phone("flashes"), 0);
    ASSERT_EQ(backupFolders().size(), 1u);
    EXPECT_EQ(listedBackups(), 1u);
    EXPECT_NE(session(), 0);
    expectEraseQuestionNamesUncovered();
    // The user was told. The phone back in normal mode still holds its data (nothing was
    // written): its backup is kept, never offered to go back over that data.
    EXPECT_TRUE(screens_.saw("flowFailed"));
    ASSERT_TRUE(pumpUntil([&] { return listed(loc); }, 30)) << "the phone was not listed again";
    main_.runUntil([] { return false; }, 1.0);
    EXPECT_FALSE(shown("popupPendingRestore")) << ::testing::PrintToString(screens_.popups());
    EXPECT_EQ(session(), SessionStatus::kBackupTaken);
    EXPECT_EQ(phone("flashes"), 0);
    EXPECT_EQ(listedBackups(), 1u);
    screens_.clear();

    // The user switches the phone by hand; it is listed as a repair device and recovered.
    ASSERT_TRUE(phones_.control("fault p1 clear"));
    ASSERT_TRUE(phones_.control("switch p1"));
    ASSERT_TRUE(phones_.waitForState("p1", "download", 20));
    const auto repairLoc = location("p1");
    ASSERT_TRUE(pumpPolling(
        [&] {
            auto d = delegate_->devices().device(repairLoc);
            return d && d->isEmDevice;
        },
        30))
        << "the phone in download mode was not listed";
    screens_.answers["popupEmergencyRepairWarning"] = 0;
    delegate_->chooseDevice(repairLoc, false);
    main_.runPending();
    delegate_->didClickStartRepairButton();
    // Kite's own end of the flash (not phonesim's count, which comes first): the reboot wait and
    // the connection service's 3 s restart timer run only from then on.
    ASSERT_TRUE(pumpUntil(
        [&] { return delegate_->reboot().rebootWaitRunning() || screens_.saw("flowFailed"); }, 120))
        << "the recovery never flashed";
    ASSERT_FALSE(screens_.saw("flowFailed")) << screens_.callsNamed("flowFailed")[0].dump();
    EXPECT_EQ(phone("flashes"), 1);
    ASSERT_TRUE(phones_.waitForState("p1", "normal", 30));
    main_.advance(3.5);
    ASSERT_TRUE(pumpUntil([&] { return restoreEnded(); }, 90))
        << "the recovery never ended; popups " << ::testing::PrintToString(screens_.popups());
    main_.runPending();
    EXPECT_TRUE(sawStatus("Kite_StatusRestoreSuccessful"));
    EXPECT_FALSE(sawStatus("Kite_StatusRepairSuccessful"));
    EXPECT_EQ(phone("version"),
              json(std::string("B200XXU3CCC3/B200BRX3CCC3/B200XXU3CCC3/B200XXU3CCC3")));
    EXPECT_EQ(phoneFiles(true), before);
    EXPECT_EQ(session(), 0);
    EXPECT_TRUE(backupFolders().empty());
    EXPECT_EQ(listedBackups(), 0u);
}

// A backup another run of Kite left unfinished (killed while it copied): it is never listed as a
// backup, and when its phone is listed the user keeps or removes it; only a yes removes it.
struct PartialRow {
    const char* name;
    int answer;  // to popupPartialBackup
    bool removed;
    friend void PrintTo(const PartialRow& row, std::ostream* os) { *os << row.name; }
};

class KitePartialBackup : public KiteRepairFaults,
                          public ::testing::WithParamInterface<PartialRow> {};

TEST_P(KitePartialBackup, OfferedToKeepOrRemoveAndNeverUsed) {
    const auto& row = GetParam();
    start(json::array({demoPhone("p1", kImei)}));
    const auto loc = location("p1");
    ASSERT_TRUE(pumpUntil([&] { return listed(loc); }, 30)) << "the phone was never listed";
    seedUserData();
    const auto before = phoneFiles();
    // Another process backs the phone up into the backup folder, hangs in the large photo and is
    // killed there.
    ASSERT_TRUE(phones_.control("mtp p1 hang-at 1000000 read"));
    const auto folder = (root_ / "backups" / "20261213T230000").string();
    const auto appData = fs::path(dock_->dataFolder()).parent_path().string();
    const std::string velactl = std::string(BRX_BUILD_DIR) + "/bin/velactl";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl(velactl.c_str(), "velactl", "dock", "backup", loc.c_str(), folder.c_str(), "photo",
                "memo", "--data", appData.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_TRUE(phones_.waitForPhoneState(
        "p1", [](const json& s) { return !s["mtp"].value("hungTransaction", "").empty(); }, 30));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(phones_.control("mtp p1 transfer-fault clear"));
    ASSERT_EQ(partialBackups(), 1u);

    // Kite is started again: the phone is listed and the unfinished backup offered.
    main_.runPending();
    delegate_.reset();
    screens_.clear();
    screens_.answers["popupPartialBackup"] = row.answer;
    makeDelegate();
    ASSERT_TRUE(pumpUntil([&] { return shown("popupPartialBackup"); }, 30))
        << ::testing::PrintToString(screens_.popups());
    main_.runUntil([] { return false; }, 0.3);
    const auto asked = screens_.callsNamed("popup");
    ASSERT_EQ(asked.size(), 1u) << ::testing::PrintToString(screens_.popups());
    EXPECT_EQ(asked[0]["arguments"][2], folder);
    // Never a backup: nothing to restore from it, not in the list.
    EXPECT_FALSE(shown("popupPendingRestore"));
    EXPECT_EQ(listedBackups(), 0u);
    EXPECT_EQ(fs::exists(folder), !row.removed);
    EXPECT_EQ(partialBackups(), row.removed ? 0u : 1u);
    // Kept: not asked again when the phone comes back in the same run.
    ASSERT_TRUE(phones_.control("unplug p1"));
    ASSERT_TRUE(pumpPolling([&] { return !delegate_->devices().device(loc); }, 30));
    ASSERT_TRUE(phones_.control("plug p1"));
    ASSERT_TRUE(pumpPolling([&] { return delegate_->devices().device(loc).has_value(); }, 30));
    main_.runUntil([] { return false; }, 0.5);
    EXPECT_EQ(screens_.popups().size(), 1u) << ::testing::PrintToString(screens_.popups());
    // The phone: untouched.
    EXPECT_EQ(phone("flashes"), 0);
    EXPECT_EQ(phoneFiles(), before);
}

INSTANTIATE_TEST_SUITE_P(Rows, KitePartialBackup,
                         ::testing::Values(PartialRow{"Closed", RecordingScreens::kClosed, false},
                                           PartialRow{"Keep", 1, false},
                                           PartialRow{"Remove", 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brx::kite::test

namespace brx::kite::test {
namespace {

// A repair that stops before it writes the phone leaves the phone with its data: after a
// complete backup (the switch refused), or before the backup when the computer's disk can't take
// the firmware or the backup (said at once, before the erase question). The user goes on using
// the phone (changes a file, deletes another). A kept backup never goes back over that data: not
// when Kite starts again and lists the phone (every question answered with its default, as
// kitectl --yes does), and not through the next repair, which makes a backup of its own and puts
// that back.
struct StopBeforeEraseRow {
    const char* name;
    const char* modeChangeFault;  // the phone's switch to download mode; "" for none
    bool noSpaceForFirmware;      // the computer's disk can't take the firmware
    bool noSpaceForBackup;        // ... nor the backup
    const char* told;             // what the user is told
    bool keepsBackup;             // a complete backup was made before the stop
    friend void PrintTo(const StopBeforeEraseRow& row, std::ostream* os) { *os << row.name; }
};

class KiteStopBeforeErase : public KiteRepairFaults,
                            public ::testing::WithParamInterface<StopBeforeEraseRow> {};

TEST_P(KiteStopBeforeErase, TheKeptBackupNeverGoesBackOverTheUsersNewerData) {
    const auto& row = GetParam();
    auto config = demoPhone("p1", kImei);
    if (*row.modeChangeFault) config["modeChangeFault"] = row.modeChangeFault;
    if (row.noSpaceForFirmware) freeBytes_ = 1'000'000'000ULL;
    if (row.noSpaceForBackup) backupDiskFree_ = 100'000;
    clickThrough();
    start(json::array({config}));
    const auto loc = location("p1");
    ASSERT_TRUE(pumpUntil([&] { return listed(loc); }, 30)) << "the phone was never listed";
    seedUserData();
    delegate_->chooseDevice(loc, false);
    main_.runPending();
    delegate_->didClickStartRepairButton();
    ASSERT_TRUE(pumpUntil([&] { return shown(row.told) || screens_.saw("flowFailed"); }, 60))
        << ::testing::PrintToString(screens_.popups());
    ASSERT_TRUE(pumpPolling(
        [&] { return !delegate_->state().isRepairing && !delegate_->backup().busy(); }, 60))
        << "the repair did not end";
    main_.runUntil([] { return false; }, 0.5);
    ASSERT_EQ(phone("flashes"), 0);
    EXPECT_EQ(shown("popupEraseAfterBackup"), row.keepsBackup)
        << ::testing::PrintToString(screens_.popups());
    // A refused switch ends on the recovery's result view: the phone was never written and still
    // holds its data.
    if (*row.modeChangeFault) {
        EXPECT_TRUE(screens_.saw("result", "phone", "Kite_ResultRecoveryPhoneUnchanged"))
            << ::testing::PrintToString(screens_.callsNamed("result"));
    }
    ASSERT_EQ(backupFolders().size(), row.keepsBackup ? 1u : 0u);
    const auto keptBackup = backupFolders();
    EXPECT_EQ(session(), row.keepsBackup ? SessionStatus::kBackupTaken : 0);

    // The user changes a file and deletes another on the phone.
    put("PhoneData/Memo/shopping list.txt", "bread, milk, coffee");
    fs::remove(home_->storageFolder("p1") / kLargePhoto);
    const auto edited = phoneFiles(true);

    // Kite starts again: every question gets its default answer.
    delegate_.reset();
    screens_.onCall = nullptr;
    screens_.clear();
    freeBytes_ = 20'000'000'000ULL;
    backupDiskFree_.reset();
    makeDelegate();
    ASSERT_TRUE(pumpUntil([&] { return listed(loc); }, 30)) << "the phone was not listed again";
    main_.runUntil([] { return false; }, 1.5);
    EXPECT_FALSE(shown("popupPendingRestore")) << ::testing::PrintToString(screens_.popups());
    EXPECT_FALSE(sawStatus("Kite_StatusRestoring"));
    EXPECT_EQ(phoneFiles(true), edited);
    EXPECT_EQ(listedBackups(), keptBackup.size());

    // The next repair backs up the phone as it is now and puts that back.
    ASSERT_TRUE(phones_.control("fault p1 clear"));
    screens_.clear();
    clickThrough();
    repairUntilThePhoneIsBack(loc);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(pumpUntil([&] { return restoreEnded(); }, 90)) << "the restore never ended";
    main_.runPending();
    EXPECT_TRUE(screens_.saw("showBackupChoice", "location", loc));
    EXPECT_TRUE(sawStatus("Kite_StatusRestoreSuccessful"));
    EXPECT_EQ(phone("flashes"), 1);
    EXPECT_EQ(phoneFiles(true), edited);
    // An earlier backup is still kept and listed; the repair's own backup has done its work.
    EXPECT_EQ(backupFolders(), keptBackup);
    EXPECT_EQ(listedBackups(), keptBackup.size());
    EXPECT_EQ(session(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KiteStopBeforeErase,
    ::testing::Values(
        StopBeforeEraseRow{"ModeRefused", "refuse", false, false, "popupEraseAfterBackup", true},
        StopBeforeEraseRow{"NoSpaceForFirmware", "", true, false, "popupNotEnoughDiskSpace", false},
        StopBeforeEraseRow{"NoSpaceForBackup", "", false, true, "popupBackupNoSpace", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A file of the backup's that the phone holds with other bytes when the restore comes (made or
// changed there after the backup) is kept and named; only the user's explicit answer replaces it
// with the backup's version. Kept, the backup stays (it holds the earlier version); replaced, the
// backup has done its work.
class KiteRestoreChanged : public KiteRepairFaults, public ::testing::WithParamInterface<bool> {};

TEST_P(KiteRestoreChanged, ChangedFilesAreKeptAndNamedUnlessTheUserReplacesThem) {
    const bool replace = GetParam();
    start(json::array({demoPhone("p1", kImei)}));
    const auto loc = location("p1");
    ASSERT_TRUE(pumpUntil([&] { return listed(loc); }, 30)) << "the phone was never listed";
    seedUserData();
    const auto before = phoneFiles(true);
    beforeRestore_ = [this] {
        put("PhoneData/Memo/shopping list.txt", "written after the erase");
    };
    screens_.answers["popupRestoreKeptChanged"] = replace ? 0 : 1;
    clickThrough();
    repairUntilThePhoneIsBack(loc);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(pumpUntil([&] { return shown("popupRestoreKeptChanged"); }, 90))
        << ::testing::PrintToString(screens_.popups());
    const auto asked = screens_.callsNamed("popup");
    bool named = false;
    for (const auto& call : asked)
        if (call.value("id", "") == "popupRestoreKeptChanged")
            named = call.dump().find("PhoneData/Memo/shopping list.txt") != std::string::npos &&
                    call.dump().find("\"1\"") != std::string::npos;
    EXPECT_TRUE(named) << ::testing::PrintToString(asked);
    // Replaced: the restore runs once more, for those files, and its backup goes.
    ASSERT_TRUE(pumpPolling(
        [&] { return !delegate_->backup().busy() && (!replace || backupFolders().empty()); }, 60))
        << ::testing::PrintToString(screens_.popups());
    main_.runUntil([] { return false; }, 1.0);
    auto expected = before;
    if (!replace) {
        const std::string written = "written after the erase";
        expected["PhoneData/Memo/shopping list.txt"] = std::to_string(written.size()) +
                                                      " bytes, " +
                                                      std::to_string(std::hash<std::string>{}(written));
    }
    EXPECT_EQ(phoneFiles(true), expected);
    EXPECT_EQ(backupFolders().size(), replace ? 0u : 1u);
    EXPECT_EQ(session(), 0);
    EXPECT_TRUE(sawStatus("Kite_StatusRestoreSuccessful"));
}

INSTANTIATE_TEST_SUITE_P(Answers, KiteRestoreChanged, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Replace" : "Keep"; });

}  // namespace
}  // namespace brx::kite::test
