/*
 * Tests EventDispatch, which takes a plugin event, a tag with up to two values, and turns it into
 * answers filed in KiteState, progress on the bar, result reports and calls to the flow's UI
 * steps. The fixture sets a run device, then deliver raises each event on a worker thread while
 * the main thread is pumped. StepRecorder records each step and flags any step, progress value or
 * run step that arrives off the main thread. The pure progress mapping and the phone-name parsing
 * are also checked directly.
 */
#include "kite/core/event_dispatch.h"

#include <filesystem>
#include <tuple>

#include <gtest/gtest.h>

#include <thread>

#include "kite/core/tests/kite_fixture.h"
#include "vela/common/event_tags.h"
#include "vela/common/vela_cipher.h"

namespace brx::kite {
namespace {

// Records the steps in the order they ran, and whether they ran on the main thread.
class StepRecorder final : public KiteFlowSteps {
  public:
    explicit StepRecorder(MainThread& main) : main_(main) {}
    void decryptFirmwareFileCanceld() override { add("decryptFirmwareFileCanceld"); }
    void unzipFirmwareFileCanceld() override { add("unzipFirmwareFileCanceld"); }
    void modeCheangeCanceled() override { add("modeCheangeCanceled"); }
    void velaInitCanceled() override { add("velaInitCanceled"); }
    void binaryWebDownCompleted(const std::string& path) override { add("completed " + path); }
    void downloadBinaryCanceled() override { add("downloadBinaryCanceled"); }
    void webDownloadFailed(int code) override { add("webDownloadFailed " + std::to_string(code)); }
    void resendWebDownloadCancel() override { add("resendWebDownloadCancel"); }
    void upgradeDeviceUICompleted() override { add("upgradeDeviceUICompleted"); }
    void repairDeviceUICompleted() override { add("repairDeviceUICompleted"); }
    void upgradeDeviceUIError() override { add("upgradeDeviceUIError"); }
    void repairDeviceUIError() override { add("repairDeviceUIError"); }
    void resetUpgradeDeviceForceCloseErrorForCheck() override { add("resetForceClose"); }
    void disconnectUIForDeviceDownloadingTime() override { add("disconnectUI"); }
    // After a repair, true makes the dispatch show the reboot wait; with false and the MTP need
    // set, it shows the MTP popup instead.
    bool checkForShowViewsOfRestore() override { return restoreViews; }
    void showWaitingDeviceRebootView(const std::string& name) override { add("waiting " + name); }
    // Always true here, so the MTP popup is recorded as "mtpPopup NOS".
    bool isUpdateToNOS() override { return true; }
    void showMtpModePopup(bool newerOs) override { add(newerOs ? "mtpPopup NOS" : "mtpPopup"); }
    // Values are kept in arrival order, so a test can check that the bar never goes back.
    void setProgressValue(double percent) override {
        EXPECT_TRUE(main_.isMainThread());
        progress.push_back(percent);
    }
    void setCancelButtonEnable(bool on) override { add(on ? "cancel on" : "cancel off"); }
    // Consecutive repeats are dropped, so runSteps lists each change of step once, however many
    // events report it.
    void runStep(RunStep step) override {
        EXPECT_TRUE(main_.isMainThread());
        if (runSteps.empty() || runSteps.back() != step) runSteps.push_back(step);
    }
    void restartFlashingWatchdog() override { ++watchdogRestarts; }
    void terminateApplication() override { add("terminate"); }

    std::vector<std::string> steps;
    std::vector<double> progress;
    std::vector<RunStep> runSteps;  // without repeats
    int watchdogRestarts = 0;
    bool restoreViews = false;

  private:
    void add(std::string step) {
        EXPECT_TRUE(main_.isMainThread()) << step;
        steps.push_back(std::move(step));
    }
    MainThread& main_;
};

class Dispatch : public ::testing::Test {
  protected:
    // Members are declared in this order so main, steps, state and the records exist before
    // dispatch, which takes them by reference. The description's leading spaces and parenthesised
    // model make the shown name "Brellix One". binaryFileName gives the package path used by the
    // work-file checks.
    Dispatch()
        : main(s.clock),
          steps(main),
          dispatch(state, steps, main, cache, report, times, *s.registry) {
        UIDeviceInfo d;
        d.model = "BX-100";
        d.IMEI = "35678901234567";
        d.version = "V1";
        d.description = "  Brellix One (BX-100)";
        d.binaryFileName = "BX-100_V9.zip.enc";
        state.setRunDevice(d);
    }

    // Raises the event on a worker thread, as a plugin does, while the main thread runs.
    void deliver(std::int32_t tag, nlohmann::json v1 = nullptr, nlohmann::json v2 = nullptr) {
        // done is set only after VelaPluginEvent returns, and the empty post wakes the main thread
        // so it sees done. runPending then runs anything the dispatch posted that is still queued.
        // The worker is joined before the captured locals go out of scope.
        std::atomic<bool> done{false};
        std::thread worker([&] {
            dispatch.VelaPluginEvent(this, tag, v1, v2);
            done = true;
            main.post([] {});  // wakes the main thread's wait
        });
        EXPECT_TRUE(main.runUntil([&] { return done.load(); }));
        worker.join();
        main.runPending();
    }

    test::KiteScratch s;
    ManualMainThread main;
    StepRecorder steps;
    KiteState state;
    test::KiteRecords records{s};
    FirmwareCache& cache = records.cache;
    PhaseTimes& times = records.times;
    FailLog& failLog = records.failLog;
    std::vector<nlohmann::json>& sent = records.sent;
    LogReport& report = records.report;
    EventDispatch dispatch;
};

// A device-check answer is filed only for a location someone expects. A missing name files an
// empty string, a name files itself, and a failure files "!ERROR!".
TEST_F(Dispatch, DeviceCheckAnswersOnlyFillAWaitingEntry) {
    deliver(VELADEVICE_CHECK_SUCCESS, "1-2", "BX-100");
    EXPECT_FALSE(state.devResult.get("1-2"));  // nobody waited: dropped

    state.devResult.expect("1-2", "");
    deliver(VELADEVICE_CHECK_SUCCESS, "1-2", nullptr);
    EXPECT_EQ(state.devResult.get("1-2"), nlohmann::json(""));
    deliver(VELADEVICE_CHECK_SUCCESS, "1-2", "BX-100");
    EXPECT_EQ(state.devResult.get("1-2"), nlohmann::json("BX-100"));
    deliver(VELADEVICE_CHECK_FAIL, "1-2", 7);
    EXPECT_EQ(state.devResult.get("1-2"), nlohmann::json("!ERROR!"));
    deliver(0x7f, "x", "y");  // unknown tag: logged and ignored
    EXPECT_TRUE(steps.steps.empty());
}

TEST_F(Dispatch, InformAnswersAndTheMtpModeNeed) {
    struct Case {
        const char* os;
        bool needsMtp;
    } cases[] = {{"Marshmallow(6.0.1)", true},
                 {"NOUGAT", true},
                 {"Lollipop(5.1)", false},
                 {"marshmallowx", false}};
    // Each success overwrites the server answer for "1-2", so the last one stays filed.
    for (const auto& c : cases) {
        deliver(VELASERVER_INFO_SUCCESS, "1-2", {{"LATEST_OS_VERSION", c.os}});
        EXPECT_EQ(state.isNeedChangeMTPMode, c.needsMtp) << c.os;
    }
    EXPECT_EQ((*state.srvResult.get("1-2"))["LATEST_OS_VERSION"], "marshmallowx");
    // A failure files its code. A failure without a location is only logged, and a success without
    // a value files nothing.
    deliver(VELASERVER_INFO_FAIL, "3-4", -5);
    EXPECT_EQ(state.srvResult.get("3-4"), nlohmann::json(-5));
    deliver(VELASERVER_INFO_FAIL, nullptr, -5);  // missing value: only logged
    deliver(VELASERVER_INFO_SUCCESS, "5-6", nullptr);
    EXPECT_FALSE(state.srvResult.get("5-6"));
}

// Each row gives, for one kind of run, the percent each phase shows halfway through. Read as
// linear slices, the first row's bar runs web download 0–50, decryption 50–55, unpacking 55–71,
// mode change 71–75 and flashing 75–100. The last row, with every flag clear, leaves the bar at 0
// in every phase.
TEST_F(Dispatch, ProgressColumnsOfEveryKindOfRun) {
    struct Case {
        ProgressRun run;
        double web, decrypt, unpack, flash, modeChange;  // each at r = 0.5
    } cases[] = {
        {{true, false, false, false, false}, 25, 52.5, 63, 87.5, 73},
        {{true, false, true, false, false}, 25, 10, 33, 75, 48},
        {{false, true, false, true, false}, 25, 51, 54.5, 78.5, 57},
        {{false, true, false, true, true}, 25, 50.5, 51.5, 64, 52.5},
        {{false, true, false, false, false}, 37.5, 50.5, 51.5, 64, 52.5},
        {{false, false, false, false, false}, 0, 0, 0, 0, 0},
    };
    const ProgressPhase phases[] = {ProgressPhase::WebDownload, ProgressPhase::Decryption,
                                    ProgressPhase::Unpacking, ProgressPhase::Flashing,
                                    ProgressPhase::ModeChange};
    for (const auto& c : cases) {
        const double want[] = {c.web, c.decrypt, c.unpack, c.flash, c.modeChange};
        for (int i = 0; i < 5; ++i)
            EXPECT_DOUBLE_EQ(progressPercent(phases[i], progressColumn(phases[i], c.run), 0.5),
                             want[i])
                << "phase " << i << " upgrading " << c.run.upgrading << " skip "
                << c.run.webDownSkip << " repairDevice " << c.run.repairDevice;
    }
    // The switch into download mode fills the bar from the end of unpacking to the start of
    // flashing, in every kind of run.
    for (auto column : {ProgressColumn::UpgradeDownload, ProgressColumn::UpgradeOnDisk,
                        ProgressColumn::RepairFirst, ProgressColumn::RepairOther}) {
        EXPECT_DOUBLE_EQ(progressPercent(ProgressPhase::ModeChange, column, 0),
                         progressPercent(ProgressPhase::Unpacking, column, 1))
            << static_cast<int>(column);
        EXPECT_DOUBLE_EQ(progressPercent(ProgressPhase::ModeChange, column, 1),
                         progressPercent(ProgressPhase::Flashing, column, 0))
            << static_cast<int>(column);
    }
    // Whatever the plugin reports, the bar stays within its slice.
    EXPECT_DOUBLE_EQ(progressPercent(ProgressPhase::Flashing, ProgressColumn::UpgradeOnDisk, 7),
                     100);
    // A reported -1 is held at the slice's start, 50, just as 7 is held at its end, 100.
    EXPECT_DOUBLE_EQ(progressPercent(ProgressPhase::Flashing, ProgressColumn::UpgradeOnDisk, -1),
                     50);
}

// Two passes, with and without the web download, run every phase to its end. The bar must never go
// back and must finish on exactly 100, and the watchdog count of 4 is two per pass.
TEST_F(Dispatch, BarEndsAtExactlyOneHundredInAnUpgrade) {
    for (bool skipped : {false, true}) {
        steps.progress.clear();
        state.isUpgrading = true;
        state.webDownSkip = skipped;
        if (!skipped) deliver(VELASERVER_DOWNLOAD_PRGS, "1-2", 1.0);
        deliver(VELADEVICE_UPLOAD_DEC_PRGS, 10, 10);
        deliver(VELADEVICE_UPLOAD_ZIP_PRGS, 3, 3);
        deliver(VELADEVICE_UPLOAD_MODE_PRGS, 7, 21);
        deliver(VELADEVICE_UPLOAD_MODE_PRGS, 21, 21);
        deliver(VELADEVICE_UPLOAD_SEND_PRGS, 0, 4096);
        // Flashing is marked from the first send progress, even at 0 of 4096.
        EXPECT_TRUE(state.isDeviceFlashing);
        deliver(VELADEVICE_UPLOAD_SEND_PRGS, 4096, 4096);
        EXPECT_EQ(steps.progress.back(), 100) << skipped;
        EXPECT_TRUE(std::is_sorted(steps.progress.begin(), steps.progress.end())) << skipped;
    }
    EXPECT_EQ(steps.watchdogRestarts, 4);
    // The run set up by the second pass is still in place, and 50 is where its flashing starts.
    deliver(VELADEVICE_UPLOAD_SEND_PRGS, 1, 0);  // no total: 0 % of the phase, never NaN
    EXPECT_EQ(steps.progress.back(), 50);
}

// An upgrade's success resets the force-close check before completing the UI. The report carries
// ResultCode "1" and a download time of 90, the clock's advance since the timer started, and
// downloading is cleared.
TEST_F(Dispatch, FinishedUpgradeReportsSuccessThenCompletes) {
    state.isUpgrading = true;
    state.isDeviceDownloading = true;
    state.isNeedChangeMTPMode = true;  // an upgrade never shows the MTP popup
    times.startTimeintervalForTotalDownload();
    s.clock.advance(90);
    deliver(VELADEVICE_UPLOAD_SUCCESS, "1-2");
    EXPECT_EQ(steps.steps,
              (std::vector<std::string>{"resetForceClose", "upgradeDeviceUICompleted"}));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["ResultCode"], "1");
    EXPECT_EQ(sent[0]["TotalDownloadTime"], "90");
    EXPECT_FALSE(state.isDeviceDownloading);
}

// A repair device's success with restore views shows the reboot wait under the name cut from the
// description and reports UpgradeMode "2". Without restore views and with the MTP need set, two
// successes show the popup only once.
TEST_F(Dispatch, FinishedRepairShowsTheRebootWaitOrTheMtpPopupOnce) {
    auto d = state.runDevice();
    d.isEmDevice = true;
    state.setRunDevice(d);
    state.isRepairing = true;
    steps.restoreViews = true;
    deliver(VELADEVICE_UPLOAD_SUCCESS, "1-2");
    EXPECT_EQ(steps.steps,
              (std::vector<std::string>{"resetForceClose", "disconnectUI", "waiting Brellix One",
                                        "repairDeviceUICompleted"}));
    EXPECT_EQ(sent.back()["UpgradeMode"], "2");

    steps.steps.clear();
    steps.restoreViews = false;
    state.isNeedChangeMTPMode = true;
    deliver(VELADEVICE_UPLOAD_SUCCESS, "1-2");
    deliver(VELADEVICE_UPLOAD_SUCCESS, "1-2");
    EXPECT_EQ(std::count(steps.steps.begin(), steps.steps.end(), "mtpPopup NOS"), 1);
}

// The failed send marks the BX-100 record as a repair device and leaves the BX-200 one. It reports
// ResultCode "7" and shows only the upgrade error.
TEST_F(Dispatch, FailedFlashingMarksTheRecordAsARepairDevice) {
    Device record;
    record.deviceModelName = "BX-100";
    record.deviceInfo = {{"IMEI", "356789012345678"}};
    Device other = record;
    other.deviceModelName = "BX-200";
    s.registry->setDevices({other, record});
    state.isUpgrading = true;
    deliver(VELADEVICE_UPLOAD_SEND_FAIL, "1-2");
    s.registry->reLoadDeviceInfoFile();
    EXPECT_EQ(s.registry->devices().at(1).isEmergency, "YES");
    EXPECT_EQ(s.registry->devices().at(0).isEmergency, "");
    EXPECT_EQ(sent.back()["ResultCode"], "7");
    EXPECT_EQ(steps.steps, std::vector<std::string>{"upgradeDeviceUIError"});
}

// The flashing watchdog ended the run (and reported it); the plugin's error that follows later
// marks the record but sends no second report without an upgrade mode and shows nothing.
TEST_F(Dispatch, LateFlashErrorAfterTheRunEndedIsNotReportedAgain) {
    Device record;
    record.deviceModelName = "BX-100";
    record.deviceInfo = {{"IMEI", "356789012345678"}};
    s.registry->setDevices({record});
    state.isUpgrading = false;
    state.isRepairing = false;
    const auto before = sent.size();
    deliver(VELADEVICE_UPLOAD_SEND_FAIL, "1-2");
    EXPECT_EQ(sent.size(), before);
    EXPECT_TRUE(steps.steps.empty());
    s.registry->reLoadDeviceInfoFile();
    EXPECT_EQ(s.registry->devices().at(0).isEmergency, "YES");
    const std::filesystem::path folder = failLog.folder();
    EXPECT_TRUE(!std::filesystem::exists(folder) || std::filesystem::is_empty(folder))
        << "a fail log was left for a report never sent";
}

// Progress of each phase marks its step of the run, in the order the user sees them.
TEST_F(Dispatch, ProgressMarksTheStepsOfTheRun) {
    // Decryption and unpacking both mark Prepare, so five progress events give four steps.
    state.isUpgrading = true;
    deliver(VELASERVER_DOWNLOAD_PRGS, "1-2", 0.5);
    deliver(VELADEVICE_UPLOAD_DEC_PRGS, 1, 2);
    deliver(VELADEVICE_UPLOAD_ZIP_PRGS, 1, 2);
    deliver(VELADEVICE_UPLOAD_MODE_PRGS, 1, 2);
    deliver(VELADEVICE_UPLOAD_SEND_PRGS, 1, 2);
    EXPECT_EQ(steps.runSteps, (std::vector<RunStep>{RunStep::Download, RunStep::Prepare,
                                                    RunStep::Switch, RunStep::Write}));
}

TEST_F(Dispatch, PreparationFailuresReportTheirCodeAndCleanUp) {
    struct Case {
        std::int32_t tag;
        const char* code;
        const char* step;
        bool deletesWorkFiles;
    } cases[] = {
        {VELADEVICE_UPLOAD_DEC_FAIL, "4", "decryptFirmwareFileCanceld", true},
        {VELADEVICE_UPLOAD_ZIP_FAIL, "6", "unzipFirmwareFileCanceld", true},
        {VELADEVICE_UPLOAD_MODE_FAIL, "J", "modeCheangeCanceled", true},
        {VELADEVICE_UPLOAD_INIT_FAIL, "B", "velaInitCanceled", false},
    };
    // The package path comes from the run device's binary file name.
    const auto package = *cache.packagePath(state.runDevice());
    // Each case recreates the unpacked folder first. Decryption, unpacking and mode-change
    // failures remove it, while an init failure ("B") leaves it; each sends its own code and one
    // cancel step.
    for (const auto& c : cases) {
        makeDirectories(FirmwareCache::unpackedPath(package));
        steps.steps.clear();
        deliver(c.tag, "1-2");
        EXPECT_EQ(sent.back()["ResultCode"], c.code);
        EXPECT_EQ(steps.steps, std::vector<std::string>{c.step});
        EXPECT_EQ(!isDirectory(FirmwareCache::unpackedPath(package)), c.deletesWorkFiles) << c.code;
    }
}

TEST_F(Dispatch, PreparationFailureIsReportedOnceThoughTheModeEventFollows) {
    // A failed decryption (or unpacking) is followed by the mode-change event "unzip  fail".
    for (const auto& [tag, code, step] :
         {std::tuple{VELADEVICE_UPLOAD_DEC_FAIL, "4", "decryptFirmwareFileCanceld"},
          std::tuple{VELADEVICE_UPLOAD_ZIP_FAIL, "6", "unzipFirmwareFileCanceld"}}) {
        steps.steps.clear();
        const auto before = sent.size();
        deliver(tag, -2);
        // "unzip  fail", with two spaces, is the text that follows a preparation failure. It
        // brings no second report and no second step.
        deliver(VELADEVICE_UPLOAD_MODE_FAIL, "1-2", "unzip  fail");
        ASSERT_EQ(sent.size(), before + 1) << code;
        EXPECT_EQ(sent.back()["ResultCode"], code);
        EXPECT_EQ(steps.steps, std::vector<std::string>{step});
    }
    // A mode change that really failed is still reported as such.
    steps.steps.clear();
    deliver(VELADEVICE_UPLOAD_MODE_FAIL, "1-2", "mode change fail");
    EXPECT_EQ(sent.back()["ResultCode"], "J");
    EXPECT_EQ(steps.steps, std::vector<std::string>{"modeCheangeCanceled"});
}

TEST_F(Dispatch, WebDownloadResults) {
    // A success first disables the cancel button, then hands the downloaded path to the flow.
    deliver(VELASERVER_DOWNLOAD_SUCCESS, "1-2", "/cache/BX-100_V9.zip.enc");
    EXPECT_EQ(steps.steps,
              (std::vector<std::string>{"cancel off", "completed /cache/BX-100_V9.zip.enc"}));
    steps.steps.clear();
    // The plugin's code goes to the flow: it decides between another attempt and the failure.
    deliver(VELASERVER_DOWNLOAD_FAIL, "1-2", -6);
    EXPECT_EQ(steps.steps, (std::vector<std::string>{"cancel off", "webDownloadFailed -6"}));
    steps.steps.clear();
    deliver(VELASERVER_DOWNLOAD_FAIL, "1-2", -7);
    EXPECT_EQ(steps.steps, (std::vector<std::string>{"cancel off", "webDownloadFailed -7"}));
    steps.steps.clear();
    deliver(VELASERVER_DOWNLOAD_FAIL, "1-2");  // missing value: the button only
    EXPECT_EQ(steps.steps, std::vector<std::string>{"cancel off"});
}

TEST_F(Dispatch, LogAnswersCountDownAndTerminateOnlyWhenAsked) {
    // Two queued logs set the count to 2, so each answer lowers it by one.
    report.sendLog("1", {});
    report.sendLog("7", {});
    deliver(VELASERVER_SENDLOG_SUCCESS);
    EXPECT_EQ(report.logUploadCount(), 1);
    EXPECT_TRUE(steps.steps.empty());  // exitAfterLogUpload clear: only counts down

    state.exitAfterLogUpload = true;
    // With exitAfterLogUpload set, the last answer brings the count to 0, terminates, and writes
    // one fail log from the kept parameters.
    deliver(VELASERVER_SENDLOG_FAIL);
    EXPECT_EQ(report.logUploadCount(), 0);
    EXPECT_EQ(steps.steps, std::vector<std::string>{"terminate"});
    EXPECT_EQ(sortedFolderEntries(failLog.folder()).size(), 1u);
    deliver(VELASERVER_SENDLOG_FAIL);  // the kept parameters were consumed: no second file
    EXPECT_EQ(sortedFolderEntries(failLog.folder()).size(), 1u);
}

// Leading spaces and the parenthesised model are dropped; a name without them is kept as it is,
// and an empty one stays empty.
TEST(DispatchText, PhoneNameAndMtpNeed) {
    EXPECT_EQ(phoneNameFromDescription("  Brellix One (BX-100)"), "Brellix One");
    EXPECT_EQ(phoneNameFromDescription("Plain"), "Plain");
    EXPECT_EQ(phoneNameFromDescription(""), "");
}

}  // namespace
}  // namespace brx::kite
