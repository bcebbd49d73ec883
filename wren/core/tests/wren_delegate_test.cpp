// The agent's delegate: its menu options, the plugin and Kite checks at start, and its reactions
// to Kite starting and quitting, in virtual time over a scratch home.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

#include "common/registry/wren_device_manager.h"
#include "platform/file_util.h"
#include "platform/plist.h"
#include "wren/core/tests/wren_fixture.h"
#include "wren/core/wren_delegate.h"

namespace brx::wren::test {
namespace {

// One day in seconds, for advancing the virtual clock.
constexpr double kDay = 86400.0;

// The installers' questions and windows: questions wait until the test answers them.
class FakeInstallers final : public InstallerHooks {
  public:
    // Pairs a question's label with its callback, so the test can answer later, answer late, or
    // never answer.
    struct Question {
        std::string what;  // "MAC VDM 1.10 2" or "kite 1.0.0"
        Answer answer;
    };
    // A FIFO, because the delegate asks its questions one after another and answer() always takes
    // the oldest.
    std::deque<Question> questions;
    std::vector<std::string> windows;  // "plugin new", "kite INSTALL approval old", ...

    // Only records the question. Nothing is answered until the test calls answer() or lets the
    // wait expire.
    void checkPluginInfo(const std::string& type, const std::string& local, const std::string& mode,
                         Answer a) override {
        questions.push_back({type + " " + local + " " + mode, std::move(a)});
    }
    void queryKitePackage(const std::string& local, Answer a) override {
        questions.push_back({"kite " + local, std::move(a)});
    }
    void openPluginWindow(bool newStyle) override {
        windows.push_back(std::string("plugin ") + (newStyle ? "new" : "old"));
    }
    void openKiteWindow(const std::string& state, bool approval, bool newStyle) override {
        // Labels read as "kite <state>[ approval] new|old", the form the tables compare against.
        windows.push_back("kite " + state + (approval ? " approval" : "") +
                          (newStyle ? " new" : " old"));
    }
    // Answers the oldest open question.
    void answer(const json& value) {
        // An ASSERT in a void function only returns from answer(), so an empty queue fails the
        // test without a crash.
        ASSERT_FALSE(questions.empty());
        // The question is moved out and popped before the callback runs. The callback may push the
        // next question, which then becomes the front.
        auto q = std::move(questions.front());
        questions.pop_front();
        q.answer(value);
    }
};

// Builds settings in a per-test scratch folder, a registry, check times and a PeriodicChecks that
// only records software checks. Each test then creates its delegate with make() or restart().
class Delegate : public ::testing::Test {
  protected:
    void SetUp() override {
        base = ::testing::TempDir() + "/wren-delegate-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Turns any '/' after the temp-folder prefix into '_', so the path stays one folder deep.
        // The slash right at the prefix's end is kept because the comparison is strict.
        for (char& c : base)
            if (c == '/' && &c > &base[::testing::TempDir().size()]) c = '_';
        fs::remove_all(base);
        Folders folders{base, joinPath(base, "Brellix Software Update"), joinPath(base, "flags")};
        settings = std::make_unique<WrenGlobalSettings>(Configuration{}, folders,
                                                        json{{"Initial Wren Version", "1.0.0"},
                                                             {"Initial Kite Version", "1.0.0"},
                                                             {"Initial Plugin Version", "1.0"}});
        makeDirectories(settings->appSupportDir);
        // The scanner points at paths that do not exist, so the registry holds only the phones a
        // test saves.
        registry = std::make_unique<DeviceManager>(
            *settings, nullptr, UsbScanner("/nonexistent", "/nonexistent"), main);
        times = std::make_unique<CheckTimes>(settings->autoCheckTimeStampFilePath, clock,
                                             settings->autoBinaryUpdateCheckInterval);
        PeriodicEnvironment p;
        p.main = &main;
        p.registry = registry.get();
        p.checkTimes = times.get();
        p.timerInterval = settings->autoBinaryUpdateCheckTimerInterval;
        p.isKiteRunning = [] { return false; };
        p.autoCheckForUpgrade = [] { return true; };
        // Software checks are recorded rather than run, so a round shows up as an entry in
        // softwareChecks.
        p.startSoftwareCheck = [this](bool silent) { softwareChecks.push_back(silent); };
        periodic = std::make_unique<PeriodicChecks>(std::move(p));
    }
    void TearDown() override {
        // The delegate goes first because its environment holds the periodic pointer. Queued tasks
        // are then drained before the folder is removed.
        delegate.reset();
        periodic.reset();
        main.runPending();
        fs::remove_all(base);
    }

    DelegateEnvironment environment() {
        DelegateEnvironment env;
        env.settings = settings.get();
        env.main = &main;
        env.installers = &installers;
        env.periodic = periodic.get();
        // The list is read on each call, so a test can simulate a program starting or quitting by
        // editing running.
        env.runningApplications = [this] { return running; };
        env.launch = [this](const std::string& path, const std::vector<std::string>& args) {
            launches.push_back(path);
            EXPECT_TRUE(args.empty());
            return true;
        };
        env.openUrl = [this](const std::string& url) {
            urls.push_back(url);
            return true;
        };
        // Returns whatever firmware holds, which stays null unless a test sets it.
        env.firmwareController = [this] { return firmware; };
        env.startBootstrapEject = [this](const std::string& volume) { ejects.push_back(volume); };
        env.appTerminated = [this](const RunningApplication& app) {
            ended.push_back(app.bundleIdentifier);
        };
        env.terminate = [this] { ++terminations; };
        return env;
    }
    // Assigning the new delegate destroys the previous one, so each call starts from a fresh
    // instance.
    WrenDelegate& make(CallerArguments caller = {}) {
        delegate = std::make_unique<WrenDelegate>(environment(), std::move(caller));
        return *delegate;
    }
    WrenDelegate& restart(CallerArguments caller = {}) {
        auto& d = make(std::move(caller));
        // Simulates a start. The first call creates the settings file with defaults, and later
        // calls read back what the toggles saved.
        d.optionsLoaded(AppSettings::loadOrCreate(settings->appSettingFileFullPath));
        return d;
    }
    // Writes only an Info.plist carrying the short version, which is what the version checks read.
    void installBundle(const std::string& name, const std::string& version) {
        const std::string dir = joinPath(settings->appSupportDir, name);
        makeDirectories(joinPath(dir, "Contents"));
        ASSERT_TRUE(writePlistFile(joinPath(dir, "Contents/Info.plist"),
                                   json{{"CFBundleShortVersionString", version}}));
    }
    // Fields in order: pid, executable, bundle path, bundle identifier.
    RunningApplication kite(pid_t pid) const {
        return {pid, settings->KiteFullPath + "/Contents/Linux/Kite", settings->KiteFullPath,
                settings->KiteBundleIdentifier};
    }

    std::string base;
    VirtualClock clock;
    ManualMainThread main{clock};
    std::unique_ptr<WrenGlobalSettings> settings;
    std::unique_ptr<DeviceManager> registry;
    std::unique_ptr<CheckTimes> times;
    std::unique_ptr<PeriodicChecks> periodic;
    FakeInstallers installers;
    std::vector<RunningApplication> running;
    std::vector<std::string> launches, urls, ejects, ended;
    std::vector<bool> softwareChecks;
    std::shared_ptr<FirmwareDownController> firmware;
    int terminations = 0;
    std::unique_ptr<WrenDelegate> delegate;
};

TEST_F(Delegate, OptionsAreSavedAtEachToggleAndReadBackAfterARestart) {
    auto& d = restart();
    // A first start writes the defaults and shows them.
    ASSERT_TRUE(AppSettings::load(settings->appSettingFileFullPath).has_value());
    EXPECT_FALSE(d.menu().checked(MenuEntry::DoNotLaunchKSK));
    EXPECT_TRUE(d.menu().checked(MenuEntry::AutoCheckForUpgrade));
    EXPECT_TRUE(d.menu().checked(MenuEntry::LaunchKSKWhenPhoneIsInAnyMode));
    EXPECT_FALSE(d.menu().checked(MenuEntry::LaunchKSKWhenCompatibleMode));

    // Each toggle must reach the file at once, before any restart.
    d.activate(MenuEntry::DoNotLaunchKSK);
    EXPECT_TRUE(AppSettings::load(settings->appSettingFileFullPath)
                    ->doNotLaunchKeepsakeWhenIConnectMyPhone);
    d.activate(MenuEntry::AutoCheckForUpgrade);
    EXPECT_FALSE(AppSettings::load(settings->appSettingFileFullPath)->autoCheckForUpgrade);
    // This click also unchecks the any-mode entry, as the radio-pair test shows.
    d.activate(MenuEntry::LaunchKSKWhenCompatibleMode);

    // A new delegate built from the saved file must show the same four choices.
    auto& again = restart();
    const auto saved = *AppSettings::load(settings->appSettingFileFullPath);
    EXPECT_TRUE(saved.doNotLaunchKeepsakeWhenIConnectMyPhone);
    EXPECT_FALSE(saved.autoCheckForUpgrade);
    EXPECT_FALSE(saved.launchKSKWhenPhoneIsInAnyMode);
    EXPECT_TRUE(saved.launchKSKWhenCompatibleMode);
    EXPECT_TRUE(again.menu().checked(MenuEntry::DoNotLaunchKSK));
    EXPECT_FALSE(again.menu().checked(MenuEntry::AutoCheckForUpgrade));
    EXPECT_FALSE(again.menu().checked(MenuEntry::LaunchKSKWhenPhoneIsInAnyMode));
    EXPECT_TRUE(again.menu().checked(MenuEntry::LaunchKSKWhenCompatibleMode));
}

TEST_F(Delegate, TheKeepsakeEntriesAreARadioPair) {
    auto& d = restart();
    // Each click, also a second click on the checked entry, leaves exactly one checked.
    const MenuEntry clicks[] = {
        MenuEntry::LaunchKSKWhenCompatibleMode, MenuEntry::LaunchKSKWhenCompatibleMode,
        MenuEntry::LaunchKSKWhenPhoneIsInAnyMode, MenuEntry::LaunchKSKWhenPhoneIsInAnyMode};
    for (auto click : clicks) {
        d.activate(click);
        // Whichever entry was clicked, even a second click on an already-checked one, ends up
        // checked.
        const bool any = click == MenuEntry::LaunchKSKWhenPhoneIsInAnyMode;
        EXPECT_EQ(d.menu().checked(MenuEntry::LaunchKSKWhenPhoneIsInAnyMode), any);
        EXPECT_EQ(d.menu().checked(MenuEntry::LaunchKSKWhenCompatibleMode), !any);
        const auto saved = *AppSettings::load(settings->appSettingFileFullPath);
        EXPECT_EQ(saved.launchKSKWhenPhoneIsInAnyMode, any);
        EXPECT_EQ(saved.launchKSKWhenCompatibleMode, !any);
    }
}

TEST_F(Delegate, AutoCheckOnRestartsTheTimerWithoutFiringOffStopsIt) {
    auto& d = restart();
    // Started with false, unlike the true used in the periodic tests, so no round fires at once.
    periodic->startAutoBinaryUpdateCheckTimer(false);
    d.activate(MenuEntry::AutoCheckForUpgrade);  // off
    EXPECT_FALSE(periodic->timerRunning());
    // While the option is off, two days pass without any round.
    main.advance(2 * kDay);
    EXPECT_TRUE(softwareChecks.empty());

    d.activate(MenuEntry::AutoCheckForUpgrade);  // on
    EXPECT_TRUE(periodic->timerRunning());
    main.runPending();
    EXPECT_TRUE(softwareChecks.empty());  // no round at once
    // Switching back on restarts the full one-day interval from the toggle. The round fires only
    // after the last second.
    main.advance(kDay - 1);
    EXPECT_TRUE(softwareChecks.empty());  // the full interval from the toggle
    main.advance(1);
    EXPECT_EQ(softwareChecks, std::vector<bool>{true});
}

TEST_F(Delegate, KeepsakePageAndKiteLaunch) {
    auto& d = restart();
    d.activate(MenuEntry::LaunchKSK);
    EXPECT_EQ(urls, std::vector<std::string>{settings->keepsakeWebDownURL});
    d.activate(MenuEntry::LaunchAssistant);
    EXPECT_EQ(launches, std::vector<std::string>{settings->KiteFullPath});
    // Once Kite appears in the running list, launchKite starts nothing more.
    running.push_back(kite(4242));
    d.launchKite();  // Kite runs: nothing more is started
    EXPECT_EQ(launches.size(), 1u);
}

// The plugin check at start, then the Kite check, with the installers' answers.
TEST_F(Delegate, PluginCheckTable) {
    // A marker compared against the table's answers. It is never passed to a callback; a match
    // means the test lets the wait run out instead.
    const json timeout = "timeout";
    struct Case {
        const char* name;
        bool bundles;  // both plugin bundles installed
        const char* vdmLocal;
        std::vector<json> answers;  // VDM, then VSM ("timeout": none in 30 s)
        std::vector<std::string> asked;
        std::vector<std::string> windows;
    } cases[] = {
        {"missing bundle: window without a question", false, "1.0", {}, {}, {"plugin new"}},
        {"1.10 is newer than 1.9",
         true,
         "1.10",
         {{{"serverVersion", "1.9"}, {"pluginName", "VELADEV"}},
          {{"serverVersion", "1.0"}, {"pluginName", "VELASRV"}}},
         {"MAC VDM 1.10 2", "MAC VSM 1.0 2"},
         {"kite INSTALL new"}},
        {"older local version",
         true,
         "1.9",
         {{{"serverVersion", "1.10"}, {"pluginName", "VELADEV"}}},
         {"MAC VDM 1.9 2"},
         {"plugin new"}},
        {"empty server version never updates",
         true,
         "0.1",
         {{{"serverVersion", ""}}, {{"serverVersion", ""}}},
         {"MAC VDM 0.1 2", "MAC VSM 1.0 2"},
         {"kite INSTALL new"}},
        {"time-out and error code count as no update",
         true,
         "1.0",
         {timeout, json(-3)},
         {"MAC VDM 1.0 2", "MAC VSM 1.0 2"},
         {"kite INSTALL new"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(settings->appSupportDir);
        makeDirectories(settings->appSupportDir);
        // Without both bundles no question is asked, and the plugin window opens directly.
        if (c.bundles) {
            installBundle("VELADEV.bundle", c.vdmLocal);
            installBundle("VELASRV.bundle", "1.0");
        }
        installers.questions.clear();
        installers.windows.clear();
        auto& d = restart();
        d.installPlugin(true);
        std::vector<std::string> asked;
        for (const auto& a : c.answers) {
            // Questions come one at a time; the next one appears only after the previous is
            // answered or timed out.
            ASSERT_EQ(installers.questions.size(), 1u);
            asked.push_back(installers.questions.front().what);
            if (a == timeout) {
                // One second short of kAnswerWait, the question is still open. The final second
                // times it out, and the delegate moves on and queues its next question behind the
                // stale one.
                main.advance(WrenDelegate::kAnswerWait - 1);
                EXPECT_EQ(installers.questions.size(), 1u);  // still waiting
                main.advance(1);
                // Drops the unanswered question, so the front is the one just asked.
                installers.questions.pop_front();
            } else {
                installers.answer(a);
            }
            // Runs the delegate's queued reaction to the answer before the next step.
            main.runPending();
        }
        EXPECT_EQ(asked, c.asked);
        // Every question asked was consumed; none is left hanging.
        EXPECT_TRUE(installers.questions.empty());
        EXPECT_EQ(installers.windows, c.windows);
    }
}

TEST_F(Delegate, ALateAnswerAfterTheTimeOutIsDropped) {
    installBundle("VELADEV.bundle", "1.0");
    installBundle("VELASRV.bundle", "1.0");
    auto& d = restart();
    d.installPlugin(true);
    // Keeps VDM's callback aside so it can be called after its wait has expired.
    auto late = std::move(installers.questions.front());
    installers.questions.pop_front();
    main.advance(WrenDelegate::kAnswerWait);
    ASSERT_EQ(installers.questions.size(), 1u);   // on to VSM
    // A server version of 9.0 would open the plugin window if it were accepted, so an empty window
    // list proves the late answer was ignored.
    late.answer(json{{"serverVersion", "9.0"}});  // VDM's answer, too late
    main.runPending();
    EXPECT_TRUE(installers.windows.empty());
    installers.answer(json{{"serverVersion", "1.0"}});
    main.runPending();
    // Kite is not installed here, so once the plugin check ends the Kite install window follows.
    EXPECT_EQ(installers.windows, std::vector<std::string>{"kite INSTALL new"});
}

TEST_F(Delegate, KiteCheckTable) {
    struct Case {
        const char* name;
        CallerArguments caller;
        json answer;  // for the installed Kite 1.2.0
        std::vector<std::string> windows;
        std::vector<std::string> ejects;
        // The immediate round starts the software check, which holds the timer until it ends.
        bool timerRunning, firedAtOnce;
    } cases[] = {
        {"current, bootstrap: eject, no window",
         {"BOOTSTRAP", "BRX-A100", "/media/u/BRX", "YES", "YES"},
         {{"serverVersion", "1.2.0"}},
         {},
         {"/media/u/BRX"},
         false,
         false},
        {"current: auto-check timer with an immediate round",
         {},
         {{"serverVersion", "1.2.0"}},
         {},
         {},
         false,
         true},
        {"newer on the server: upgrade window",
         {},
         {{"serverVersion", "1.10.0"}},
         {"kite UPGRADE new"},
         {},
         false,
         false},
        {"bootstrap approval goes with the window",
         {"BOOTSTRAP", "BRX-A100", "/v", "YES", "YES"},
         {{"serverVersion", "1.10.0"}},
         {"kite UPGRADE approval new"},
         {},
         false,
         false},
        {"a failed query counts as current", {}, json(-1), {}, {}, false, true},
    };
    // The cases show that versions are compared part by part: 1.10.0 is newer than 1.2.0. A
    // "current" answer leads to an eject for a bootstrap caller, or otherwise to an immediate
    // round. A failed query is treated as current.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(settings->appSupportDir);
        makeDirectories(settings->appSupportDir);
        installBundle("Kite.app", "1.2.0");
        installers.questions.clear();
        installers.windows.clear();
        ejects.clear();
        softwareChecks.clear();
        // Stops the previous case's timer, so timerRunning reflects this case only.
        periodic->cleanAutoBinaryUpdateCheckTimer();
        auto& d = restart(c.caller);
        // The end of the plugin check leads to the Kite question, labelled with the installed
        // version.
        d.installPluginFinished();
        main.runPending();
        ASSERT_EQ(installers.questions.size(), 1u);
        EXPECT_EQ(installers.questions.front().what, "kite 1.2.0");
        installers.answer(c.answer);
        main.runPending();
        EXPECT_EQ(installers.windows, c.windows);
        EXPECT_EQ(ejects, c.ejects);
        EXPECT_EQ(periodic->timerRunning(), c.timerRunning);
        EXPECT_EQ(!softwareChecks.empty(), c.firedAtOnce);
        // Every outcome leaves the application watcher running.
        EXPECT_TRUE(d.watcher().running());
    }
}

// The launch through the start-up: the caller chooses the window style.
TEST_F(Delegate, OldStyleWindowsOnlyForABootstrapWithoutMessage4Yes) {
    struct Case {
        std::vector<std::string> arguments;
        const char* window;
    } cases[] = {
        {{}, "plugin new"},
        {{"CALLER:BOOTSTRAP", "MESSAGE:BRX-A100", "MESSAGE4:YES"}, "plugin new"},
        {{"CALLER:BOOTSTRAP", "MESSAGE:BRX-A100", "MESSAGE4:NO"}, "plugin old"},
        {{"CALLER:BOOTSTRAP", "MESSAGE:BRX-A100"}, "plugin old"},
    };
    // One recorder serves all cases; only the windows and questions are checked.
    RecordingScreens screens;
    for (const auto& c : cases) {
        installers.windows.clear();
        // The "KEY:VALUE" strings are parsed into the caller arguments the delegate is built with.
        auto& d = make(parseLaunchArguments(c.arguments));
        StartupEnvironment s;
        s.settings = settings.get();
        s.main = &main;
        s.screens = &screens;
        s.internetReachable = [] { return true; };
        // 1 << 40 bytes is 1 TiB, so free disk space never stops the start-up.
        s.freeDiskSpace = [] { return std::uint64_t(1) << 40; };
        s.fetch = [](const std::string&) { return std::nullopt; };
        s.queryModel = [](const std::string&) { return ModelFeatures{"", "", "TRUE", "", ""}; };
        d.launch(std::move(s));
        main.runPending();
        EXPECT_EQ(installers.windows, std::vector<std::string>{c.window});
        EXPECT_EQ(installers.questions.size(), 0u);  // bundles missing: nothing asked
    }
}

// Kite is already running when the delegate starts, so the menu starts disabled.
TEST_F(Delegate, TheMenuIsOffWhileKiteRunsFromTheStart) {
    running.push_back(kite(77));
    auto& d = restart();
    EXPECT_TRUE(d.menu().menuDisabled());
    d.activate(MenuEntry::LaunchKSK);  // a disabled entry does nothing
    EXPECT_TRUE(urls.empty());
}

// The workspace notices from successive lists of running programs.
TEST(AppWatcherTest, ReportsStartsAndEndsBetweenLists) {
    VirtualClock clock;
    ManualMainThread main{clock};
    // The bundle identifier repeats the executable and the bundle path is empty. Notices are
    // labelled with pid and executable.
    auto app = [](pid_t pid, const std::string& exe) {
        return RunningApplication{pid, exe, "", exe};
    };
    std::vector<RunningApplication> now{app(1, "/a"), app(2, "/k")};
    std::vector<std::string> seen;
    // The watcher polls the list callback on each interval and compares it with the previous list.
    AppWatcher watcher(main, [&] { return now; });
    watcher.setLaunched([&](const RunningApplication& a) {
        seen.push_back("+" + std::to_string(a.pid) + a.executable);
    });
    watcher.setTerminated([&](const RunningApplication& a) {
        seen.push_back("-" + std::to_string(a.pid) + a.executable);
    });
    watcher.start();
    struct Step {
        std::vector<RunningApplication> list;
        std::vector<std::string> notices;
    } steps[] = {
        {{app(1, "/a"), app(2, "/k")}, {}},                     // what ran before is no news
        {{app(1, "/a"), app(2, "/k"), app(3, "/k")}, {"+3/k"}},
        {{app(1, "/a"), app(2, "/b"), app(3, "/k")}, {"-2/k", "+2/b"}},  // a pid reused
        {{app(3, "/k")}, {"-1/a", "-2/b"}},
    };
    // The first step repeats the list the watcher started with, so nothing is reported. When a pid
    // shows a different executable, an end and a start are reported, ends first.
    for (const auto& step : steps) {
        now = step.list;
        seen.clear();
        // Half a second before the interval there is no notice; the rest of the interval brings
        // them all.
        main.advance(AppWatcher::kInterval - 0.5);
        EXPECT_TRUE(seen.empty());  // not before the interval
        main.advance(0.5);
        EXPECT_EQ(seen, step.notices);
    }
    // After stop, even every program vanishing produces no notice.
    watcher.stop();
    now.clear();
    seen.clear();
    main.advance(10 * AppWatcher::kInterval);
    EXPECT_TRUE(seen.empty());
}

class DelegateE2E : public WrenE2E {};

// Kite starting cancels a running pre-download and turns the menu off; its end turns it on.
TEST_F(DelegateE2E, KiteStartCancelsThePreDownloadAndItsQuitEnablesTheMenu) {
    savePhones({registryPhone("BRX-A100", "35693803564380", kA100Old)});
    // Throttling the simulated server keeps the download in progress when Kite starts.
    ASSERT_TRUE(sim_->setFault({{"fault", "throttle"}, {"bytes_per_second", 1024}, {"times", -1}}));
    FirmwareDownController::Request request;
    request.silent = true;
    controller_ = FirmwareDownController::create(environment(), request);
    controller_->setFinished([this] { ++finished_; });
    controller_->start();
    // Waits until the controller reports downloading, with 30 as the limit for runUntil.
    ASSERT_TRUE(main_.runUntil([this] { return controller_->isDownloading(); }, 30));

    FakeInstallers installers;
    // Starts with one unrelated program, so the watcher's first list is not empty.
    std::vector<RunningApplication> running{{10, "/usr/bin/bash", "", ""}};
    std::vector<std::string> ended;
    DelegateEnvironment env;
    env.settings = settings_.get();
    env.main = &main_;
    env.installers = &installers;
    env.runningApplications = [&] { return running; };
    env.firmwareController = [this] { return controller_; };
    env.appTerminated = [&](const RunningApplication& a) { ended.push_back(a.bundleIdentifier); };
    WrenDelegate d(env, {});
    d.optionsLoaded(AppSettings{});
    // With Kite missing, the install window opens and the watcher starts.
    d.installKite();  // Kite is not installed: its window, and the watch begins
    EXPECT_EQ(installers.windows, std::vector<std::string>{"kite INSTALL new"});
    ASSERT_TRUE(d.watcher().running());

    const RunningApplication kiteApp{20, settings_->KiteFullPath + "/Contents/Linux/Kite",
                                     settings_->KiteFullPath, settings_->KiteBundleIdentifier};
    running.push_back(kiteApp);
    // One interval lets the watcher see Kite. The menu goes off and the download is cancelled,
    // reported as finished once.
    main_.advance(AppWatcher::kInterval);
    EXPECT_TRUE(d.menu().menuDisabled());
    EXPECT_FALSE(d.menu().enabled(MenuEntry::LaunchAssistant));
    EXPECT_EQ(finished_, 1);
    EXPECT_FALSE(controller_->isDownloading());

    // Kite's quit turns the menu back on and passes its bundle identifier to appTerminated.
    running.pop_back();
    main_.advance(AppWatcher::kInterval);
    EXPECT_FALSE(d.menu().menuDisabled());
    EXPECT_TRUE(d.menu().enabled(MenuEntry::LaunchAssistant));
    EXPECT_EQ(ended, std::vector<std::string>{settings_->KiteBundleIdentifier});
    // Runs a little longer, so a second finish report from the cancelled download would be caught.
    main_.runUntil([] { return false; }, 0.2);
    EXPECT_EQ(finished_, 1);
}

}  // namespace
}  // namespace brx::wren::test
