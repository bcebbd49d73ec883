// Repair of a normal phone end to end: the Google-account notice, the backup of chosen
// categories, the wipe by the factory flash, the reboot and the restore of the backup, also
// across a restart of Kite between the flash and the restore.
#include <set>

#include "kite/core/session_status.h"
#include "kite/core/tests/kite_e2e_fixture.h"

namespace brx::kite::test {
namespace {

constexpr const char* kImei = "356789012345678";

// The categories the user backs up (the connection service's content names) and the phone's
// data categories they hold.
const json kBackupItems = json::array({"phonebook", "memo", "photo"});
const std::set<std::string> kBackedUpCategories = {"contacts", "memo", "photos"};

class KiteRepairBackup : public KiteE2E {
  protected:
    // The phone's user data: storage path -> {"category", "size", "crc32"}.
    std::map<std::string, json> userData(const std::string& id) {
        std::map<std::string, json> out;
        const auto lines = phones_.control("mtp " + id + " data");
        EXPECT_TRUE(lines) << "no answer to mtp data";
        if (!lines) return out;
        for (const auto& line : *lines) {
            auto file = json::parse(line, nullptr, false);
            if (!file.is_object()) continue;
            const auto path = file.value("path", "");
            file.erase("path");
            out[path] = file;
        }
        return out;
    }
    int session() {
        return SessionStatus(settings_->appSupportDir)
            .readSessionInfoForModel(kModel, delegate_->state().runDevice().IMEI);
    }
    // The repair's write completed (the record is written as the flash begins, and again as it
    // completes).
    bool flashed() {
        return !SessionStatus(settings_->appSupportDir)
                    .readRecord(kModel, delegate_->state().runDevice().IMEI)
                    .flashedAt.empty();
    }
    std::vector<std::string> backupFolders() {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(root_ / "backups", ec))
            out.push_back(entry.path().string());
        return out;
    }
    // Clicks through the repair as its user would: next on the Google-account notice, the
    // backup of kBackupItems, and next on the waiting and almost-done views. Records every
    // change of the session status seen at a screen call.
    void clickThrough() {
        // Yes to the erase once the backup is complete.
        screens_.answers["popupEraseAfterBackup"] = 0;
        screens_.onCall = [this](const json& call) {
            if (delegate_) {
                const int now = session();
                if (sessions_.empty() || sessions_.back() != now) sessions_.push_back(now);
            }
            if (call["call"] == "showView" &&
                call["view"] == static_cast<int>(ScreenView::GoogleAccountNotice))
                main_.post([this] { delegate_->didClickNextOnGoogleAccountNotice(); });
            if (call["call"] == "showBackupChoice")
                main_.post([this] { delegate_->repairContinue(0, kBackupItems); });
            if (call["call"] == "almostDone") {
                foldersBeforeRestore_ = backupFolders();
                main_.post([this] {
                    delegate_->didClickNextButtonOnWaitingDeviceRebootView();
                    delegate_->didClickNextButtonOnAlmostDoneView();
                });
            }
        };
    }
    bool restoreEnded() {
        return sawStatus("Kite_StatusRestoreSuccessful") ||
               sawStatus("Kite_StatusRepairSuccessful") || screens_.saw("flowFailed") ||
               screens_.saw("popup", "id", "popupRestoreFailWarning");
    }
    // Files of the backed-up categories are back byte for byte; the others are wiped.
    void expectRestored(const std::map<std::string, json>& before,
                        const std::map<std::string, json>& after) {
        std::map<std::string, json> expected;
        for (const auto& [path, file] : before)
            if (kBackedUpCategories.count(file.value("category", ""))) expected[path] = file;
        ASSERT_FALSE(expected.empty()) << "the phone holds none of the backed-up categories";
        EXPECT_EQ(after, expected);
    }

    std::vector<int> sessions_;
    std::vector<std::string> foldersBeforeRestore_;
};

TEST_F(KiteRepairBackup, NormalPhoneIsBackedUpWipedRebootedAndRestoredByteForByte) {
    auto phone = demoPhone("p1", kImei);
    phone["platformVersion"] = "5";
    start(json::array({phone}));
    const auto loc = location("p1");
    ASSERT_FALSE(loc.empty());
    ASSERT_TRUE(pumpUntil([&] { return listed(loc); }, 30)) << "the phone was never listed";
    const auto before = userData("p1");
    ASSERT_FALSE(before.empty());

    clickThrough();
    delegate_->chooseDevice(loc, false);
    main_.runPending();
    EXPECT_TRUE(sawStatus("Kite_StatusReadyToRepair"));
    delegate_->didClickStartRepairButton();

    // Backup, factory download and flash; the phone reboots wiped.
    ASSERT_TRUE(pumpUntil([&] { return flashed() || screens_.saw("flowFailed"); }, 120))
        << "the flash never completed";
    ASSERT_FALSE(screens_.saw("flowFailed")) << screens_.callsNamed("flowFailed")[0].dump();
    EXPECT_TRUE(screens_.saw("googleAccountNotice", "version", "5"));
    EXPECT_TRUE(screens_.saw("showBackupChoice", "location", loc));
    auto flashed = phones_.waitForPhoneState(
        "p1", [](const json& s) { return s.value("state", "") == "normal"; }, 30);
    ASSERT_TRUE(flashed);
    EXPECT_EQ((*flashed)["lastFlash"].value("outcome", ""), "completed");

    // The connection service comes back 3 s after the flash; the returning phone leads through
    // the almost-done view to the restore.
    main_.advance(3.5);
    ASSERT_TRUE(pumpUntil([&] { return restoreEnded(); }, 90)) << "the restore never ended";
    main_.runPending();
    EXPECT_TRUE(sawStatus("Kite_StatusRestoreSuccessful"));
    EXPECT_FALSE(screens_.saw("flowFailed"));
    EXPECT_TRUE(screens_.saw("finishButton", "on", true));
    EXPECT_EQ(screens_.progress().back(), 100.0);

    // The order the user saw: backing up, downloading, repairing, restoring.
    const auto statuses = screens_.statuses();
    auto at = [&](const char* key) { return std::find(statuses.begin(), statuses.end(), key); };
    ASSERT_NE(at("Kite_StatusBackingUp"), statuses.end());
    ASSERT_NE(at("Kite_StatusRestoring"), statuses.end());
    EXPECT_LT(at("Kite_StatusBackingUp"), at("Kite_StatusDownloadingRepair"));
    EXPECT_LT(at("Kite_StatusDownloadingRepair"), at("Kite_StatusRepairing"));
    EXPECT_LT(at("Kite_StatusRepairing"), at("Kite_StatusRestoring"));

    expectRestored(before, userData("p1"));
    EXPECT_EQ(sessions_, (std::vector<int>{0, 1, 2, 0}));
    EXPECT_EQ(session(), 0);
    // The backup existed until the restore and is gone afterwards, from disk and from the list.
    EXPECT_EQ(foldersBeforeRestore_.size(), 1u);
    EXPECT_TRUE(backupFolders().empty());
    const auto list = dock_->backupFileList(nullptr);
    EXPECT_TRUE(!list.is_array() || list.empty()) << list.dump();
    EXPECT_FALSE(delegate_->state().isDeviceDownloading);
    // Nothing is pending: quitting asks nothing.
    EXPECT_TRUE(delegate_->canTerminate());
    EXPECT_FALSE(screens_.saw("popup", "id", "popupincompletedWarning"));
}

// Kite ends after the flash and is started again: the phone is listed, and its repair goes
// straight to the restore of the backup (session status 2).
TEST_F(KiteRepairBackup, RestartedKiteRestoresTheBackupOfAFlashedPhone) {
    start(json::array({demoPhone("p1", kImei)}));
    const auto loc = location("p1");
    ASSERT_TRUE(pumpUntil([&] { return listed(loc); }, 30)) << "the phone was never listed";
    const auto before = userData("p1");
    clickThrough();
    delegate_->chooseDevice(loc, false);
    delegate_->didClickStartRepairButton();
    ASSERT_TRUE(pumpUntil([&] { return flashed() || screens_.saw("flowFailed"); }, 120))
        << "the flash never completed";
    ASSERT_FALSE(screens_.saw("flowFailed")) << screens_.callsNamed("flowFailed")[0].dump();
    const auto imei = delegate_->state().runDevice().IMEI;
    main_.runPending();
    delegate_.reset();
    screens_.onCall = nullptr;
    screens_.clear();
    ASSERT_TRUE(phones_.waitForState("p1", "normal", 30));
    ASSERT_EQ(backupFolders().size(), 1u);

    // This run restores from the repair screen: the offer on connection is put off.
    screens_.answers["popupPendingRestore"] = 0;
    makeDelegate();
    ASSERT_TRUE(pumpUntil([&] { return listed(loc); }, 30)) << "the phone was not listed again";
    ASSERT_TRUE(pumpUntil([&] { return screens_.saw("popup", "id", "popupPendingRestore"); }, 10));
    EXPECT_FALSE(delegate_->state().isRepairing);
    delegate_->chooseDevice(loc, false);
    main_.runPending();
    EXPECT_TRUE(sawStatus("Kite_StatusReadyToRestore"));
    delegate_->didClickStartRepairButton();
    ASSERT_TRUE(pumpUntil([&] { return restoreEnded(); }, 90)) << "the restore never ended";
    main_.runPending();
    EXPECT_TRUE(sawStatus("Kite_StatusRestoreSuccessful"));
    // Straight to the restore: no notice, no backup choice, no download, no second flash.
    EXPECT_FALSE(screens_.saw("showBackupChoice"));
    EXPECT_FALSE(screens_.saw("googleAccountNotice"));
    EXPECT_FALSE(sawStatus("Kite_StatusDownloadingRepair"));
    auto state = phones_.phoneState("p1");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value("flashes", -1), 1);
    expectRestored(before, userData("p1"));
    EXPECT_EQ(SessionStatus(settings_->appSupportDir).readSessionInfoForModel(kModel, imei), 0);
    EXPECT_TRUE(backupFolders().empty());
    const auto list = dock_->backupFileList(nullptr);
    EXPECT_TRUE(!list.is_array() || list.empty()) << list.dump();
}

// Kite restarted after the flash offers the restore as soon as the phone is listed; yes puts
// the data back without going through the repair screen's buttons.
TEST_F(KiteRepairBackup, RestartedKiteOffersTheRestoreWhenThePhoneIsListed) {
    start(json::array({demoPhone("p1", kImei)}));
    const auto loc = location("p1");
    ASSERT_TRUE(pumpUntil([&] { return listed(loc); }, 30)) << "the phone was never listed";
    const auto before = userData("p1");
    clickThrough();
    delegate_->chooseDevice(loc, false);
    delegate_->didClickStartRepairButton();
    ASSERT_TRUE(pumpUntil([&] { return flashed() || screens_.saw("flowFailed"); }, 120))
        << "the flash never completed";
    main_.runPending();
    delegate_.reset();
    screens_.onCall = nullptr;
    screens_.clear();
    ASSERT_TRUE(phones_.waitForState("p1", "normal", 30));
    ASSERT_EQ(backupFolders().size(), 1u);

    screens_.answers["popupPendingRestore"] = 1;
    makeDelegate();
    ASSERT_TRUE(pumpUntil([&] { return restoreEnded(); }, 90)) << "the restore was not offered";
    main_.runPending();
    EXPECT_EQ(screens_.popups(), std::vector<std::string>{"popupPendingRestore"});
    EXPECT_TRUE(sawStatus("Kite_StatusRestoreSuccessful"));
    expectRestored(before, userData("p1"));
    EXPECT_TRUE(backupFolders().empty());
}

// Skip on the backup choice erases only after a yes that names the erase; Escape, the close box
// and "MNU_Cancel" keep the phone as it is.
struct SkipCase {
    const char* name;
    int answer;  // to popupSkipBackupConfirm
    bool erases;
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class KiteRepairSkip : public KiteRepairBackup, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(KiteRepairSkip, SkipAsksBeforeTheErase) {
    const auto& c = GetParam();
    start(json::array({demoPhone("p1", kImei)}));
    const auto loc = location("p1");
    ASSERT_TRUE(pumpUntil([&] { return listed(loc); }, 30)) << "the phone was never listed";
    screens_.answers["popupSkipBackupConfirm"] = c.answer;
    screens_.onCall = [this](const json& call) {
        if (call["call"] == "showView" &&
            call["view"] == static_cast<int>(ScreenView::GoogleAccountNotice))
            main_.post([this] { delegate_->didClickNextOnGoogleAccountNotice(); });
        if (call["call"] == "showBackupChoice")
            main_.post([this] { delegate_->backupChoice().skip(); });
    };
    delegate_->chooseDevice(loc, false);
    delegate_->didClickStartRepairButton();
    ASSERT_TRUE(pumpUntil([&] { return screens_.saw("popup", "id", "popupSkipBackupConfirm"); }, 20));
    const auto asked = screens_.callsNamed("popup");
    ASSERT_FALSE(asked.empty());
    if (c.erases) {
        ASSERT_TRUE(pumpUntil([&] { return sawStatus("Kite_StatusDownloadingRepair"); }, 20));
        delegate_->didClickCancelButton();  // the web download stops; no flash in this test
    } else {
        main_.runUntil([] { return false; }, 0.5);
        EXPECT_FALSE(sawStatus("Kite_StatusDownloadingRepair"));
        EXPECT_TRUE(downloadRequests().empty());
        auto state = phones_.phoneState("p1");
        ASSERT_TRUE(state);
        EXPECT_EQ(state->value("flashes", -1), 0);
    }
    main_.runPending();
}

INSTANTIATE_TEST_SUITE_P(Rows, KiteRepairSkip,
                         ::testing::Values(SkipCase{"Cancel", 1, false},
                                           SkipCase{"Closed", RecordingScreens::kClosed, false},
                                           SkipCase{"EraseWithoutBackup", 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The phone unplugged while it is backed up: the repair ends at once with the phone untouched,
// nothing half-made is kept and nothing waits for a phone that is gone.
TEST_F(KiteRepairBackup, UnplugDuringTheBackupEndsTheRepairWithThePhoneUntouched) {
    start(json::array({demoPhone("p1", kImei)}));
    const auto loc = location("p1");
    ASSERT_TRUE(pumpUntil([&] { return listed(loc); }, 30)) << "the phone was never listed";
    bool unplugged = false;
    screens_.onCall = [this, &unplugged](const json& call) {
        if (call["call"] == "showView" &&
            call["view"] == static_cast<int>(ScreenView::GoogleAccountNotice))
            main_.post([this] { delegate_->didClickNextOnGoogleAccountNotice(); });
        if (call["call"] == "showBackupChoice")
            main_.post([this] { delegate_->repairContinue(0, kBackupItems); });
        if (call["call"] == "status" && call["key"] == "Kite_StatusBackingUp" && !unplugged) {
            unplugged = true;
            phones_.control("unplug p1");
        }
    };
    delegate_->chooseDevice(loc, false);
    delegate_->didClickStartRepairButton();
    ASSERT_TRUE(pumpUntil(
        [&] {
            return unplugged && delegate_->backup().bnrLocationId().empty() &&
                   !delegate_->backup().busy() && !delegate_->state().isRepairing;
        },
        30))
        << "the repair did not end";
    main_.runUntil([] { return false; }, 0.5);
    const auto shown = screens_.popups();
    EXPECT_TRUE(std::find(shown.begin(), shown.end(), "popupBackupDisconnected") != shown.end() ||
                std::find(shown.begin(), shown.end(), "popupBackupIncomplete") != shown.end())
        << ::testing::PrintToString(shown);
    EXPECT_TRUE(screens_.saw("cancelButton", "on", true));
    EXPECT_EQ(session(), 0);
    EXPECT_TRUE(backupFolders().empty());
    EXPECT_TRUE(downloadRequests().empty());
    auto state = phones_.phoneState("p1");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value("flashes", -1), 0);
}

// The Google-account notice comes before the backup choice only from platform version 5 on.
struct NoticeCase {
    const char* name;
    // Rows print their names in listings and failures.
    friend void PrintTo(const NoticeCase& row, std::ostream* os) { *os << row.name; }
    const char* platformVersion;
    bool notice;
};

class KiteRepairNotice : public KiteRepairBackup,
                         public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(KiteRepairNotice, ShownFromVersionFiveOn) {
    const auto& c = GetParam();
    auto phone = demoPhone("p1", kImei);
    phone["platformVersion"] = c.platformVersion;
    start(json::array({phone}));
    const auto loc = location("p1");
    ASSERT_TRUE(pumpUntil([&] { return listed(loc); }, 30)) << "the phone was never listed";
    screens_.onCall = [this](const json& call) {
        if (call["call"] == "showView" &&
            call["view"] == static_cast<int>(ScreenView::GoogleAccountNotice))
            main_.post([this] { delegate_->didClickNextOnGoogleAccountNotice(); });
    };
    delegate_->chooseDevice(loc, false);
    delegate_->didClickStartRepairButton();
    ASSERT_TRUE(pumpUntil([&] { return screens_.saw("showBackupChoice"); }, 10));
    EXPECT_EQ(screens_.saw("googleAccountNotice", "version", c.platformVersion), c.notice);
    EXPECT_EQ(screens_.saw("showView", "view", static_cast<int>(ScreenView::GoogleAccountNotice)),
              c.notice);
    // Leaving the backup choice ends the repair before anything was copied or flashed.
    delegate_->repairContinue(2);
    main_.runPending();
    EXPECT_FALSE(delegate_->state().isRepairing);
    EXPECT_EQ(session(), 0);
    EXPECT_TRUE(backupFolders().empty());
    EXPECT_TRUE(downloadRequests().empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, KiteRepairNotice,
                         ::testing::Values(NoticeCase{"Four", "4", false},
                                           NoticeCase{"Five", "5", true},
                                           NoticeCase{"Nine", "9", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brx::kite::test

namespace brx::kite::test {
namespace {

// A phone whose repair was flashed (session status 2) but whose backup the service no longer
// lists: picking it does not promise a restore, and Start begins the repair again with its
// backup choice instead of erasing without one.
TEST_F(KiteRepairBackup, FlashedPhoneWithoutItsBackupIsNotOfferedARestore) {
    start(json::array({demoPhone("p1", kImei)}));
    const auto loc = location("p1");
    ASSERT_TRUE(pumpUntil([&] { return listed(loc); }, 30)) << "the phone was never listed";
    auto device = delegate_->devices().device(loc);
    ASSERT_TRUE(device);
    ASSERT_TRUE(
        SessionStatus(settings_->appSupportDir)
            .writeSessionInfoForModel(kModel, device->IMEI, SessionStatus::kRestorePending));
    screens_.clear();
    delegate_->chooseDevice(loc, false);
    main_.runPending();
    EXPECT_TRUE(sawStatus("Kite_StatusReadyToRepair"));
    EXPECT_FALSE(sawStatus("Kite_StatusReadyToRestore"));
    delegate_->didClickStartRepairButton();
    ASSERT_TRUE(pumpUntil(
        [&] { return screens_.saw("googleAccountNotice") || screens_.saw("showBackupChoice"); },
        30))
        << "the repair did not start over with its backup choice";
    EXPECT_EQ(session(), SessionStatus::kNothingPending);
    EXPECT_FALSE(sawStatus("Kite_StatusRestoring"));
    EXPECT_FALSE(sawStatus("Kite_StatusDownloadingRepair"));
    auto state = phones_.phoneState("p1");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value("flashes", -1), 0);
}

}  // namespace
}  // namespace brx::kite::test
