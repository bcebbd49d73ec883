/*
 * Tests RebootWait, which runs its timers on a ManualMainThread and reports each outcome through
 * RebootSteps callbacks. RebootRecorder records those callbacks as strings, so each test can
 * compare exact sequences. The Reboot fixture sets the run device to a BX-100 at location 1210000
 * on V1 with a V9 package. It wires the wait to the scratch registry, firmware cache, log report,
 * session status and a lambda that returns the fixture's backups. Tests advance fake time to just
 * before and exactly at a timer's deadline. They also feed reconnect info (MN, IMEI, HIDVER) to
 * check registry writes, the restore decisions and which phone may end a wait.
 */
#include "kite/core/reboot_wait.h"

#include <gtest/gtest.h>

#include "common/registry/imei.h"
#include "kite/core/tests/kite_fixture.h"
#include "vela/common/vela_cipher.h"

namespace brx::kite {
namespace {

// Each callback appends one readable line. checkForShowViewsOfRestore answers from restoreViews,
// so each test chooses its branch.
class RebootRecorder final : public RebootSteps {
  public:
    void downloadCanceledUIUpdate() override { steps.push_back("downloadCanceledUIUpdate"); }
    void unexpectedErrorAlert(int code) override {
        steps.push_back("unexpectedErrorAlert " + std::to_string(code));
    }
    void disconnectedDevice(const std::string& l) override { steps.push_back("disconnected " + l); }
    void removeDeviceListEntry(const std::string& l) override { steps.push_back("remove " + l); }
    void repairRestore(const std::optional<std::string>& path) override {
        steps.push_back("repairRestore " + path.value_or("nil"));
    }
    void setupPhoneDock() override { steps.push_back("setupPhoneDock"); }
    void upgradeCompletedUITimeout() override { steps.push_back("upgradeCompletedUITimeout"); }
    bool checkForShowViewsOfRestore() override { return restoreViews; }
    void upgradePhoneNotBack(const std::string& l) override { steps.push_back("notBack " + l); }
    std::vector<std::string> steps;
    bool restoreViews = false;
};

const std::string kImei = "356789012345678";

class Reboot : public ::testing::Test {
  protected:
    // The lambda reads backups each time it is called, so a test can replace backups after the
    // wait is built.
    Reboot()
        : main(s.clock),
          sessions(s.settings->appSupportDir),
          wait(state, steps, main, *s.registry, cache, report, sessions,
               [this](const std::string&) { return backups; }) {
        UIDeviceInfo d;
        d.model = "BX-100";
        // The run device holds the normalized IMEI, while registry records below store kImei as
        // given.
        d.IMEI = imeiNormalized(kImei);
        d.version = "V1";
        d.locationId = "1210000";
        d.binaryFileName = "BX-100_V9.zip.enc";
        state.setRunDevice(d);
    }
    void setRecords(std::vector<Device> records) {
        // Saving to disk lets saved() read the records back through reLoadDeviceInfoFile.
        s.registry->setDevices(std::move(records));
        s.registry->saveDeviceLog();
    }
    static Device record(const std::string& version, const std::string& emergency = "") {
        Device r;
        r.deviceModelName = "BX-100";
        r.deviceInfo = {{"IMEI", kImei}};
        r.currentBinayrVersion = version;
        r.isEmergency = emergency;
        return r;
    }
    std::vector<Device> saved() {
        s.registry->reLoadDeviceInfoFile();
        return s.registry->devices();
    }
    // The same phone reconnecting and reporting V9 as its version.
    const nlohmann::json phoneBack = {{"MN", "BX-100"}, {"IMEI", kImei}, {"HIDVER", "V9"}};

    test::KiteScratch s;
    ManualMainThread main;
    RebootRecorder steps;
    KiteState state;
    test::KiteRecords records{s};
    FirmwareCache& cache = records.cache;
    std::vector<nlohmann::json>& sent = records.sent;
    LogReport& report = records.report;
    SessionStatus sessions;
    nlohmann::json backups = nlohmann::json::array();
    // Declared last, so every member it refers to is constructed before it.
    RebootWait wait;
};

TEST_F(Reboot, FlashingWithProgressUnder360SecondsApartIsNeverInterrupted) {
    // Each call restarts the download watchdog, as a progress event would.
    wait.startCheckDeviceDownloadtimer();
    for (int i = 0; i < 10; ++i) {
        main.advance(359);
        wait.startCheckDeviceDownloadtimer();  // a progress event
    }
    EXPECT_TRUE(steps.steps.empty());
    const auto package = *cache.packagePath(state.runDevice());
    makeDirectories(FirmwareCache::unpackedPath(package));
    // Only a full 360 s without a restart fires the watchdog. It cancels the UI and shows alert 6,
    // uploads ResultCode "7", removes the unpacked package folder and stops the watchdog.
    main.advance(360);
    EXPECT_EQ(steps.steps,
              (std::vector<std::string>{"downloadCanceledUIUpdate", "unexpectedErrorAlert 6"}));
    EXPECT_EQ(sent.back()["ResultCode"], "7");
    EXPECT_FALSE(isDirectory(FirmwareCache::unpackedPath(package)));
    EXPECT_FALSE(wait.watchdogRunning());
}

TEST_F(Reboot, WaitLastsLongerWhenARestoreWillBeOffered) {
    struct Case {
        bool repairing, restoreViews;
        double wait;
    } cases[] = {{true, true, 3600}, {true, false, 1200}, {false, true, 1200}};
    for (const auto& c : cases) {
        auto d = state.runDevice();
        // Expiry clears the run location (checked below), so each case sets it again.
        d.locationId = "1210000";
        state.setRunDevice(d);
        state.isRepairing = c.repairing;
        state.isUpgrading = true;
        steps.steps.clear();
        wait.startRebootWait(c.restoreViews, false);
        // Starting the wait stores the run location in the registry and turns autoCDEject off.
        EXPECT_EQ(s.registry->runDevLocationID(), "1210000");
        EXPECT_FALSE(s.registry->autoCDEject());
        // One second short of the case's wait, nothing has happened yet.
        main.advance(c.wait - 1);
        EXPECT_TRUE(steps.steps.empty()) << c.wait;
        main.advance(1);
        EXPECT_EQ(steps.steps,
                  (std::vector<std::string>{"disconnected 1210000", "downloadCanceledUIUpdate",
                                            "remove 1210000"}))
            << c.wait;
        EXPECT_EQ(state.runDevice().locationId, "");
        EXPECT_FALSE(state.isUpgrading);
    }
    EXPECT_TRUE(sent.empty());  // an expired wait uploads no report
}

TEST_F(Reboot, StoppedServiceIsRestartedAfterThreeSeconds) {
    // With the second argument true, setupPhoneDock runs 3 s after the start; the other tests pass
    // false and never see it.
    wait.startRebootWait(false, true);
    main.advance(2.9);
    EXPECT_TRUE(steps.steps.empty());
    main.advance(0.1);
    EXPECT_EQ(steps.steps, std::vector<std::string>{"setupPhoneDock"});
}

TEST_F(Reboot, AnotherPhoneDoesNotEndTheWait) {
    setRecords({record("V1")});
    wait.startRebootWait(false, false);
    // Same model but a different IMEI.
    wait.checkReconnectAfterReboot(
        {{"MN", "BX-100"}, {"IMEI", "111111111111111"}, {"HIDVER", "V9"}});
    // Same IMEI but a different model; neither call ends the wait or touches the stored version.
    wait.checkReconnectAfterReboot({{"MN", "BX-200"}, {"IMEI", kImei}, {"HIDVER", "V9"}});
    EXPECT_TRUE(steps.steps.empty());
    EXPECT_TRUE(wait.rebootWaitRunning());
    EXPECT_EQ(saved().at(0).currentBinayrVersion, "V1");
}

TEST_F(Reboot, ReturningPhoneStoresItsNewVersionAndEndsTheWait) {
    setRecords({record("V1")});
    state.isRepairing = true;
    wait.startRebootWait(false, false);
    // The phone's HIDVER (V9) replaces the version in both the registry record and the run device.
    wait.checkReconnectAfterReboot(phoneBack);
    EXPECT_EQ(saved().at(0).currentBinayrVersion, "V9");
    EXPECT_EQ(state.runDevice().version, "V9");
    EXPECT_TRUE(state.runDevice().repairCompleted);
    EXPECT_EQ(steps.steps,
              (std::vector<std::string>{"repairRestore nil", "downloadCanceledUIUpdate"}));
    EXPECT_FALSE(wait.rebootWaitRunning());
    // The wait has ended, so its 1200 s expiry adds no further step.
    main.advance(1200);
    EXPECT_EQ(steps.steps.size(), 2u);
}

TEST_F(Reboot, RepairDeviceRecordsAreClearedOrDropped) {
    auto d = state.runDevice();
    // Marks the run device as an emergency device, so emergency records in the registry are
    // handled.
    d.isEmDevice = true;
    state.setRunDevice(d);
    auto failed = record("V0", "YES");
    failed.repairStatus = "FAIL";
    auto awaked = record("V0", "YES");
    awaked.isEmDeviceAwaked = "YES";
    auto normal = record("V1");
    setRecords({failed, awaked, normal});
    wait.checkReconnectAfterReboot(phoneBack);
    // Three records in, two out: one emergency record is dropped, and the other is kept with
    // repairStatus cleared and version V9. The non-emergency record stays V1 and comes after it.
    const auto records = saved();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].repairStatus, "");
    EXPECT_EQ(records[0].currentBinayrVersion, "V9");
    EXPECT_EQ(records[1].currentBinayrVersion, "V1");  // not a repair-device record
}

TEST_F(Reboot, SecondAttemptRestoresTheNewestBackupUnlessCancelled) {
    setRecords({record("V1")});
    state.isRepairing = true;
    auto d = state.runDevice();
    d.repairFail = true;
    state.setRunDevice(d);
    // Two backups have a path; the entry without BackupPath is not a candidate.
    backups = {{{"BackupPath", "/b/old"}, {"BackupDate", "2026-12-01 10:00:00"}},
               {{"BackupPath", "/b/new"}, {"BackupDate", "2026-12-12 09:00:00"}},
               {{"BackupDate", "2026-11-01 10:00:00"}}};
    wait.checkReconnectAfterReboot(phoneBack);
    // After a failed repair, the entry with the later BackupDate (/b/new) is restored, and no UI
    // cancel follows.
    EXPECT_EQ(steps.steps, std::vector<std::string>{"repairRestore /b/new"});

    steps.steps.clear();
    state.isBackupCancel = true;
    // A cancelled backup with a pending restore leads to a pathless restore, and the session
    // status for the phone drops to 0.
    sessions.writeSessionInfoForModel("BX-100", d.IMEI, SessionStatus::kRestorePending);
    wait.checkReconnectAfterReboot(phoneBack);
    EXPECT_EQ(steps.steps,
              (std::vector<std::string>{"repairRestore nil", "downloadCanceledUIUpdate"}));
    EXPECT_EQ(sessions.readSessionInfoForModel("BX-100", d.IMEI), 0);
}

// A first repair that took a backup restores it too: the phone was wiped by the repair.
TEST_F(Reboot, SuccessfulRepairWithABackupRestoresIt) {
    setRecords({record("V1")});
    state.isRepairing = true;
    backups = {{{"BackupPath", "/b/new"}, {"BackupDate", "2026-12-12 09:00:00"}}};
    // restoreViews is false here, so the backup is not used.
    wait.checkReconnectAfterReboot(phoneBack);
    EXPECT_EQ(steps.steps,
              (std::vector<std::string>{"repairRestore nil", "downloadCanceledUIUpdate"}))
        << "without a backup taken, the repair ends without a restore";

    steps.steps.clear();
    steps.restoreViews = true;
    wait.checkReconnectAfterReboot(phoneBack);
    // Once restore views are offered, the same reconnect restores /b/new.
    EXPECT_EQ(steps.steps, std::vector<std::string>{"repairRestore /b/new"});
}

TEST_F(Reboot, AlmostDoneNeedsAPendingRestoreAndABackup) {
    const auto imei = imeiNormalized(kImei);
    backups = {{{"BackupPath", "/b/one"}, {"BackupDate", 5}}};
    // No session entry yet, so the view is not shown even though a backup exists.
    EXPECT_FALSE(wait.checkShowAlmostDoneViewAfterTimeOut("BX-100", imei, "1210000"));
    sessions.writeSessionInfoForModel("BX-100", imei, SessionStatus::kBackupTaken);
    EXPECT_FALSE(wait.checkShowAlmostDoneViewAfterTimeOut("BX-100", imei, "1210000"));
    sessions.writeSessionInfoForModel("BX-100", imei, SessionStatus::kRestorePending);
    EXPECT_TRUE(wait.checkShowAlmostDoneViewAfterTimeOut("BX-100", imei, "1210000"));
    // The entry with BackupDate 9 is newer than 5 but has an empty path, so the view is refused
    // even with a pending restore.
    backups = {{{"BackupPath", ""}, {"BackupDate", 9}},
               {{"BackupPath", "/b/one"}, {"BackupDate", 5}}};
    EXPECT_FALSE(wait.checkShowAlmostDoneViewAfterTimeOut("BX-100", imei, "1210000"));
}

TEST(RebootMarkers, TextsReadAsFlags) {
    // Case variants of YES, "true", " Y" with a leading space and a signed nonzero number all
    // count as set.
    for (const char* yes : {"YES", "yes", "true", "1", " Y", "+5"})
        EXPECT_TRUE(markerIsSet(yes)) << yes;
    // Zero written as "000" is not set, nor is "FAIL".
    for (const char* no : {"", "NO", "false", "0", "FAIL", "000"})
        EXPECT_FALSE(markerIsSet(no)) << no;
}

TEST_F(Reboot, UpgradeCompletionAfterSixtySeconds) {
    wait.startCompletedStatusTimer();
    // 59 s is not enough; the completion timer fires once at exactly 60 s.
    main.advance(59);
    EXPECT_TRUE(steps.steps.empty());
    main.advance(1);
    EXPECT_EQ(steps.steps, std::vector<std::string>{"upgradeCompletedUITimeout"});
}

}  // namespace
}  // namespace brx::kite

namespace brx::kite {
namespace {

// After an update the written phone is awaited: only that phone (location, model, IMEI) ends the
// wait; without it the user is told once, after the whole wait.
TEST_F(Reboot, UpdatedPhoneThatDoesNotComeBackIsReportedOnceAfterTheWait) {
    struct Case {
        const char* name;
        std::string location;
        nlohmann::json info;  // the phone seen meanwhile, null: none
        bool endsWait;
    } cases[] = {
        {"none", "", nullptr, false},
        {"same phone", "1210000", {{"MN", "BX-100"}, {"IMEI", kImei}}, true},
        {"other IMEI", "1210000", {{"MN", "BX-100"}, {"IMEI", "111111111111111"}}, false},
        {"other model", "1210000", {{"MN", "BX-200"}, {"IMEI", kImei}}, false},
        {"other port", "1220000", {{"MN", "BX-100"}, {"IMEI", kImei}}, false},
    };
    for (const auto& c : cases) {
        steps.steps.clear();
        // The wait remembers location 1210000, the model and the IMEI at its start.
        wait.startUpgradeRebootWait("1210000", "BX-100", kImei);
        // Another phone chosen meanwhile does not matter: the awaited one is remembered.
        auto other = state.runDevice();
        // The run device then moves to 1230000; the outcome must not change.
        other.locationId = "1230000";
        state.setRunDevice(other);
        main.advance(RebootWait::kRebootWait - 1);
        if (!c.info.is_null()) {
            // Returns true only if location, model and IMEI all match. The "other port" case
            // (1220000) fails on location alone.
            EXPECT_EQ(wait.upgradePhoneSeen(c.location, c.info), c.endsWait) << c.name;
        }
        EXPECT_EQ(wait.upgradeRebootWaitRunning(), !c.endsWait) << c.name;
        main.advance(1);
        // Without a match, notBack for the remembered location fires exactly at kRebootWait.
        EXPECT_EQ(steps.steps, c.endsWait ? std::vector<std::string>{}
                                          : std::vector<std::string>{"notBack 1210000"})
            << c.name;
        main.advance(RebootWait::kRebootWait);
        // A further full wait adds no second notice.
        EXPECT_LE(steps.steps.size(), 1u) << c.name;
        EXPECT_FALSE(wait.upgradeRebootWaitRunning()) << c.name;
    }
    EXPECT_TRUE(sent.empty());  // no report for a phone that did not come back
}

}  // namespace
}  // namespace brx::kite
