// The auto-check timer and its rounds, in virtual time.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/registry/wren_device_manager.h"
#include "platform/file_util.h"
#include "wren/core/periodic_checks.h"
#include "wren/core/tests/wren_fixture.h"

namespace brx::wren::test {
namespace {

constexpr double kDay = 86400.0;

class Periodic : public ::testing::Test {
  protected:
    void SetUp() override {
        base = ::testing::TempDir() + "/wren-periodic-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(base);
        Folders folders{base, joinPath(base, "Brellix Software Update"), joinPath(base, "flags")};
        settings = std::make_unique<WrenGlobalSettings>(Configuration{}, folders, json::object());
        makeDirectories(settings->appSupportDir);
        registry = std::make_unique<DeviceManager>(
            *settings, nullptr, UsbScanner("/nonexistent", "/nonexistent"), main);
        times = std::make_unique<CheckTimes>(settings->autoCheckTimeStampFilePath, clock,
                                             settings->autoBinaryUpdateCheckInterval);
        PeriodicEnvironment env;
        env.main = &main;
        env.registry = registry.get();
        env.checkTimes = times.get();
        env.timerInterval = settings->autoBinaryUpdateCheckTimerInterval;
        env.isKiteRunning = [this] { return kiteRunning; };
        env.autoCheckForUpgrade = [] { return true; };
        env.startSoftwareCheck = [this](bool silent) { softwareChecks.push_back(silent); };
        env.makeFirmwareDown = [this](FirmwareDownController::Request request) {
            firmwareRuns.push_back(request.silent ? "silent" : "interactive");
            FirmwareDownEnvironment f;
            f.settings = settings.get();
            f.registry = registry.get();
            f.main = &main;
            f.pollClock = &clock;
            f.screens = &screens;
            f.internetReachable = [] { return false; };  // ends at once
            return FirmwareDownController::create(std::move(f), std::move(request));
        };
        env.launchWrenUpdater = [this](const std::vector<std::string>& args) {
            updaterLaunches.push_back(args);
            return updaterStarts;
        };
        env.handOverRefusal = [this](const std::vector<std::string>&) { return refusal; };
        env.screens = &screens;
        env.terminate = [this] { terminated = true; };
        checks = std::make_unique<PeriodicChecks>(std::move(env));
    }
    void TearDown() override {
        checks.reset();
        main.runPending();
        fs::remove_all(base);
    }
    void resetRecords() {
        kiteRunning = terminated = false;
        updaterStarts = true;
        refusal.clear();
        softwareChecks.clear();
        firmwareRuns.clear();
        updaterLaunches.clear();
        screens.calls.clear();
    }
    void registerPhone() {
        registry->setDevices({registryPhone("BRX-A100", "35678901234561", kA100Old)});
        ASSERT_TRUE(registry->saveDeviceLog());
    }

    std::string base;
    VirtualClock clock{2'000'000'000.0};
    ManualMainThread main{clock};
    std::unique_ptr<WrenGlobalSettings> settings;
    std::unique_ptr<DeviceManager> registry;
    std::unique_ptr<CheckTimes> times;
    RecordingScreens screens;
    std::unique_ptr<PeriodicChecks> checks;
    bool kiteRunning = false;
    bool terminated = false;
    bool updaterStarts = true;
    std::string refusal;  // why the updater would refuse the downloads
    std::vector<bool> softwareChecks;
    std::vector<std::string> firmwareRuns;
    std::vector<std::vector<std::string>> updaterLaunches;
};

TEST_F(Periodic, ARoundRunsTheSoftwareThenTheDeviceCheckOnceAWeek) {
    registerPhone();
    checks->startAutoBinaryUpdateCheckTimer(true);
    EXPECT_EQ(softwareChecks, std::vector<bool>{true});  // due: no time stamps yet
    EXPECT_FALSE(checks->timerRunning());                // stopped while the check is open
    // The silent software check found nothing: the device check follows at once.
    checks->updateKitePackageFinished({}, {}, true);
    main.runPending();
    EXPECT_EQ(firmwareRuns, std::vector<std::string>{"silent"});
    EXPECT_FALSE(checks->firmDownController());
    EXPECT_FALSE(checks->updateKitePackagePassFlag());
    EXPECT_TRUE(checks->timerRunning());
    EXPECT_FALSE(times->isTimeToAutocheck(CheckTimes::kSoft));
    EXPECT_FALSE(times->isTimeToAutocheck(CheckTimes::kDev));
    EXPECT_TRUE(screens.calls.empty());  // a silent run without network shows nothing

    // Daily rounds do nothing until strictly more than a week has passed.
    main.advance(7 * kDay);
    EXPECT_EQ(softwareChecks, std::vector<bool>{true});
    main.advance(kDay);
    EXPECT_EQ(softwareChecks, (std::vector<bool>{true, true}));
}

TEST_F(Periodic, NothingWhileKiteRuns) {
    registerPhone();
    kiteRunning = true;
    checks->startAutoBinaryUpdateCheckTimer(true);
    main.advance(3 * kDay);
    EXPECT_TRUE(softwareChecks.empty());
    EXPECT_TRUE(firmwareRuns.empty());
    EXPECT_TRUE(checks->timerRunning());
}

TEST_F(Periodic, MenuDeviceCheckWithoutPhonesChecksEveryRegisteredPhone) {
    // An empty registry: the menu's check says so (the silent round checks nothing).
    checks->checkForDeviceSoftwareUpdate(false);
    EXPECT_TRUE(firmwareRuns.empty());
    checks->checkForDeviceSoftwareUpdate(true);
    main.runPending();
    EXPECT_EQ(firmwareRuns, std::vector<std::string>{"interactive"});
    EXPECT_EQ(screens.calls,
              (std::vector<std::string>{"showChecking WREN_CheckDeviceBinary",
                                        "showResult noPhoneKnown WREN_NoPhoneKnown"}));
    firmwareRuns.clear();
    screens.calls.clear();
    registerPhone();
    screens.answers = {false};  // no network: Cancel
    checks->checkForDeviceSoftwareUpdate(true);
    main.runPending();
    EXPECT_EQ(firmwareRuns, std::vector<std::string>{"interactive"});
    EXPECT_EQ(screens.calls,
              (std::vector<std::string>{"showChecking WREN_CheckDeviceBinary",
                                        "askContinueWithoutNetwork WREN_NoInternetConnection2"}));
}

TEST_F(Periodic, NewerSoftwareHandsOverToTheUpdater) {
    struct Case {
        std::vector<std::string> files, versions;
        bool silent;
        std::vector<std::string> arguments;  // empty: the updater is not started
    } cases[] = {
        {{"a", "b"},
         {"1", "2"},
         true,
         {"CALLER:WREN", "MESSAGE:a:b", "MESSAGE2:1:2", "MESSAGE3:SILENTMODE"}},
        {{"Kite.zip"},
         {"2.0"},
         false,
         {"CALLER:WREN", "MESSAGE:Kite.zip", "MESSAGE2:2.0", "MESSAGE3:VERBOSEMODE"}},
        {{}, {"2.0"}, false, {}},
        {{"Kite.zip"}, {}, false, {}},
    };
    for (const auto& c : cases) {
        updaterLaunches.clear();
        terminated = false;
        checks->updateKitePackageFinished(c.files, c.versions, c.silent);
        EXPECT_EQ(terminated, !c.arguments.empty());
        if (c.arguments.empty())
            EXPECT_TRUE(updaterLaunches.empty());
        else
            EXPECT_EQ(updaterLaunches, std::vector<std::vector<std::string>>{c.arguments});
    }
}

// Whatever follows a silent software check that found nothing (no registered phone, a device check
// not due yet, Kite started meanwhile), the round ends with the timer running again, and the time
// stamps are written once the round is complete; a week later the next round runs.
TEST_F(Periodic, TheDailyTimerSurvivesEveryEndOfARound) {
    struct Case {
        const char* name;
        bool phone;           // a registered phone
        bool devicePending;   // the device check was done recently (only the software one is due)
        bool kiteStarts;      // Kite starts while the software check runs
        bool firmwareRun;     // the device check runs in the round
    };
    const Case cases[] = {
        {"NoRegisteredPhone", false, false, false, false},
        {"DeviceCheckNotDue", true, true, false, false},
        {"KiteStartedMeanwhile", true, false, true, false},
        {"DeviceCheckRuns", true, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        resetRecords();
        SetUp();
        if (c.phone) registerPhone();
        if (c.devicePending) {
            ASSERT_TRUE(times->writeAutoCheckTimeStampFileWithSoftCheckTime(
                "0.000000", CheckTimes::formatTime(clock.now())));
        }
        checks->startAutoBinaryUpdateCheckTimer(true);
        ASSERT_EQ(softwareChecks, std::vector<bool>{true});
        kiteRunning = c.kiteStarts;
        checks->updateKitePackageFinished({}, {}, true);
        main.runPending();
        EXPECT_EQ(!firmwareRuns.empty(), c.firmwareRun);
        EXPECT_TRUE(checks->timerRunning());
        EXPECT_FALSE(terminated);
        if (c.kiteStarts) {
            // The device check waits for the next tick, when Kite has gone.
            EXPECT_TRUE(checks->updateKitePackagePassFlag());
            EXPECT_TRUE(times->isTimeToAutocheck(CheckTimes::kDev));
            kiteRunning = false;
            main.advance(kDay);
            EXPECT_EQ(firmwareRuns, std::vector<std::string>{"silent"});
            EXPECT_TRUE(checks->timerRunning());
        }
        EXPECT_FALSE(checks->updateKitePackagePassFlag());
        EXPECT_FALSE(times->isTimeToAutocheck(CheckTimes::kSoft));
        // The next round, a week on.
        main.advance(8 * kDay);
        EXPECT_EQ(softwareChecks, (std::vector<bool>{true, true}));
    }
}

// The updater refuses the downloads or cannot be started: Wren stays, says why, and its periodic
// round goes on (a silent check to the device check, a menu check back to the timer).
TEST_F(Periodic, AFailedHandOverKeepsWrenRunningAndSaysWhy) {
    struct Case {
        const char* name;
        std::string refusal;
        bool starts;
        bool silent;
        std::string alert;
        bool launched;
    };
    const Case cases[] = {
        {"MissingDownload", "the download KITE_2.0.zip is missing", true, true,
         "alert WREN_UpdaterNotStarted the download KITE_2.0.zip is missing", false},
        {"UpdaterDoesNotStart", "", false, false,
         "alert WREN_UpdaterNotStarted Wren Updater could not be started", true},
        {"UpdaterDoesNotStartSilently", "", false, true,
         "alert WREN_UpdaterNotStarted Wren Updater could not be started", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        resetRecords();
        SetUp();
        registerPhone();
        refusal = c.refusal;
        updaterStarts = c.starts;
        if (c.silent) {
            checks->startAutoBinaryUpdateCheckTimer(true);
            ASSERT_EQ(softwareChecks, std::vector<bool>{true});
        } else {
            checks->checkForSoftwareUpdate(true);
            ASSERT_EQ(softwareChecks, std::vector<bool>{false});
        }
        checks->updateKitePackageFinished({"KITE_2.0.zip"}, {"2.0"}, c.silent);
        main.runPending();
        EXPECT_FALSE(terminated);
        EXPECT_EQ(updaterLaunches.size(), c.launched ? 1u : 0u);
        ASSERT_FALSE(screens.calls.empty());
        EXPECT_EQ(screens.calls.front(), c.alert);
        // A silent round goes on to the device check; either way the timer runs again.
        EXPECT_EQ(firmwareRuns, c.silent ? std::vector<std::string>{"silent"}
                                         : std::vector<std::string>{});
        EXPECT_TRUE(checks->timerRunning());
    }
}

}  // namespace
}  // namespace brx::wren::test
