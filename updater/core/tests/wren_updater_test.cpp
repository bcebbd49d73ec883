// The updater's flow in virtual time, installing with the real unzip and 7za.
#include "updater/core/wren_updater.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "platform/log.h"
#include "updater/core/tests/updater_fixture.h"

namespace brx::updater::test {
namespace {

using Strings = std::vector<std::string>;

struct RecordingScreens : UpdaterScreens {
    Strings events;
    std::vector<double> progress;
    bool shown = false;
    void initUI() override { events.push_back("initUI"); }
    void showWindow() override {
        shown = true;
        events.push_back("show");
    }
    void setProgress(double v) override { progress.push_back(v); }
    void showCancelling(const std::string& m) override { events.push_back("cancelling:" + m); }
    void showOutcome(const std::string& m) override { events.push_back("outcome:" + m); }
    void alertWithMessage(const std::string& m) override { events.push_back("alert:" + m); }
};

class Updater : public Installation {
  protected:
    void SetUp() override {
        Installation::SetUp();
        start_ = clock_.now();
        logSink_ = setLogSink([this](const std::string& l) {
            std::lock_guard<std::mutex> lock(logMutex_);
            logged_.push_back(l);
        });
    }
    void TearDown() override {
        updater_.reset();
        setLogSink(logSink_);
        Installation::TearDown();
    }

    // Starts the updater with Wren's arguments; `wrenLooks` scripts what each look finds.
    void launch(Strings args, std::deque<bool> wrenLooks = {}) {
        UpdaterEnvironment env;
        env.main = &main_;
        env.screens = &screens_;
        env.isRunning = [this, wrenLooks](const std::string& id) mutable {
            EXPECT_EQ(id, config_.wrenBundleIdentifier);
            looks_.push_back(clock_.now() - start_);
            if (wrenLooks.empty()) return false;
            const bool running = wrenLooks.front();
            wrenLooks.pop_front();
            return running;
        };
        env.launch = [this](const std::string& path) {
            // What was installed at the moment Wren started.
            launched_.push_back(
                path + "@" +
                plistString(path + "/Contents/Info.plist", "CFBundleShortVersionString"));
            return true;
        };
        env.quit = [this] { quitAt_ = clock_.now() - start_; };
        env.version = "9.9";
        env.installStep = installStep_;
        updater_ = std::make_unique<WrenUpdater>(settings(), env);
        updater_->applicationDidFinishLaunching(std::move(args));
    }
    // Ready for another run of the same test.
    void reset() {
        updater_.reset();
        start_ = clock_.now();
        quitAt_ = -1;
        looks_.clear();
        launched_.clear();
        screens_ = RecordingScreens();
        std::lock_guard<std::mutex> lock(logMutex_);
        logged_.clear();
    }
    static Strings handOver(const std::string& files, const std::string& mode = "SILENTMODE") {
        return {"CALLER:WREN", "MESSAGE:" + files, "MESSAGE2:2.0", "MESSAGE3:" + mode};
    }
    // Runs the main thread until the updater quits (the install thread posts its result).
    // In VERBOSEMODE the outcome then stays on the window for its moment (virtual time).
    void runToEnd() {
        ASSERT_TRUE(main_.runUntil(
            [this] { return quitAt_ >= 0 || (updater_ && updater_->installSuccess()); }, 60));
        if (quitAt_ < 0) main_.advance(kOutcomeSeconds);
        ASSERT_GE(quitAt_, 0);
    }
    bool loggedLine(const std::string& text) {
        std::lock_guard<std::mutex> lock(logMutex_);
        return std::find(logged_.begin(), logged_.end(), text) != logged_.end();
    }
    // Whether one logged line holds both texts.
    bool loggedContaining(const std::string& text, const std::string& also) {
        std::lock_guard<std::mutex> lock(logMutex_);
        for (const auto& l : logged_)
            if (l.find(text) != std::string::npos && l.find(also) != std::string::npos) return true;
        return false;
    }
    bool downloaded(const std::string& name) const { return fileExists(tmp() + "/" + name); }
    std::string wrenAt(const std::string& version) const {
        return settings().WrenFullPath + "@" + version;
    }

    std::function<void(const std::string&)> installStep_;
    VirtualClock clock_;
    ManualMainThread main_{clock_};
    RecordingScreens screens_;
    std::unique_ptr<WrenUpdater> updater_;
    double start_ = 0;
    double quitAt_ = -1;
    std::vector<double> looks_;
    Strings launched_;
    std::mutex logMutex_;
    Strings logged_;
    LogSink logSink_;
};

TEST_F(Updater, LooksForWrenThreeTimesTwoSecondsApart) {
    struct Case {
        std::deque<bool> found;
        std::vector<double> looks;
        bool installs;
        double quitAt;
    };
    const Case cases[] = {
        {{}, {0}, true, 0},
        {{true, false}, {0, 2}, true, 2},
        // Gone by the third look: the install goes ahead.
        {{true, true, false}, {0, 2, 4}, true, 4},
        // Still there at the third look: the updater ends after the third wait, doing nothing.
        {{true, true, true}, {0, 2, 4}, false, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.looks.size());
        reset();
        resetInstallation();
        const auto zip = download("VELASRV_2.zip", bundleMembers("VELASRV.bundle", "2.0", "srv"));
        launch(handOver(zip), c.found);
        for (bool found : c.found)
            if (found) main_.advance(2.0);
        runToEnd();
        EXPECT_EQ(looks_, c.looks);
        EXPECT_DOUBLE_EQ(quitAt_, c.quitAt);
        EXPECT_EQ(versionOf("VELASRV.bundle"), c.installs ? "2.0" : "1.0");
        EXPECT_EQ(downloaded(zip), !c.installs);
        EXPECT_EQ(launched_.empty(), !c.installs);
        EXPECT_EQ(loggedLine("Wren is running. Wren Updater will be terminated."), !c.installs);
    }
}

TEST_F(Updater, BadHandOverAlertsAndLeavesEverything) {
    const auto good = download("KITE_2.zip", bundleMembers("Kite.app", "2.0", "kite"));
    // A name leading out of the download folder points at a real file there.
    writeZip(appSupportDir() + "/outside.zip", bundleMembers("Kite.app", "2.0", "kite"));
    struct Case {
        const char* what;
        Strings args;
    };
    const Case cases[] = {
        {"missing download", handOver(good + ":KITE_3.zip")},
        {"missing MESSAGE3", {"CALLER:WREN", "MESSAGE:" + good, "MESSAGE2:2.0"}},
        {"missing CALLER", {"MESSAGE:" + good, "MESSAGE2:2.0", "MESSAGE3:SILENTMODE"}},
        {"name outside the download folder", handOver("../outside.zip")},
        {"empty name", handOver("")},
    };
    const auto before = snapshot(appSupportDir());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        launch(c.args);
        runToEnd();
        EXPECT_EQ(screens_.events, (Strings{"initUI", "alert:Unexpected error occurred"}));
        EXPECT_TRUE(downloaded(good));
        EXPECT_TRUE(fileExists(appSupportDir() + "/outside.zip"));
        EXPECT_TRUE(launched_.empty());
        EXPECT_EQ(snapshot(appSupportDir()), before);
    }
}

TEST_F(Updater, EachKindOfZipInstalls) {
    struct Case {
        std::string zip;
        std::vector<ZipMember> members;
        Strings replaced;  // read back at 2.0 afterwards, their old files gone
        Strings overlaid;  // read back at 2.0, their old files kept
    };
    const Case cases[] = {
        {"WREN_2.0.zip",
         bundleMembers("Wren.app", "2.0", "wren") + bundleMembers("Wren Updater.app", "2.0", "up"),
         {"Wren.app", "Wren Updater.app"},
         {}},
        {"KITE_2.0.zip", bundleMembers("Kite.app", "2.0", "kite"), {"Kite.app"}, {}},
        {"VELADEV_2.0.zip",
         bundleMembers("VELADEV.bundle", "2.0", "dev", {{"Contents/Resources/new.txt", "new"}}),
         {},
         {"VELADEV.bundle"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zip);
        reset();
        resetInstallation();
        download(c.zip, c.members);
        launch(handOver(c.zip, "VERBOSEMODE"));
        runToEnd();
        EXPECT_TRUE(updater_->installSuccess());
        EXPECT_FALSE(downloaded(c.zip));
        EXPECT_EQ(launched_, (Strings{wrenAt(c.zip[0] == 'W' ? "2.0" : "1.0")}));
        EXPECT_EQ(screens_.events,
                  (Strings{"initUI", "show", std::string("outcome:") + kInstalledMessage}));
        ASSERT_FALSE(screens_.progress.empty());
        EXPECT_EQ(screens_.progress.back(), 100);
        for (const auto& app : c.replaced) {
            EXPECT_EQ(versionOf(app), "2.0") << app;
            EXPECT_FALSE(fileExists(appSupportDir() + "/" + app + "/Contents/Resources/old.txt"));
        }
        for (const auto& bundle : c.overlaid) {
            EXPECT_EQ(versionOf(bundle), "2.0");
            EXPECT_TRUE(fileExists(appSupportDir() + "/" + bundle + "/Contents/Resources/old.txt"));
            EXPECT_TRUE(fileExists(appSupportDir() + "/" + bundle + "/Contents/Resources/new.txt"));
            // A link of the installed bundle stays a link.
            EXPECT_TRUE(fs::is_symlink(appSupportDir() + "/" + bundle + "/Contents/Linux/link"));
        }
        EXPECT_TRUE(workFolders().empty());
    }
}

TEST_F(Updater, ProgressMovesEveryTenthOfASecondUntilTheInstallEnds) {
    const auto zip = download("VELASRV_2.zip", bundleMembers("VELASRV.bundle", "2.0", "srv"));
    launch(handOver(zip));
    // The result waits in the queue while virtual time moves the bar.
    for (int i = 0; i < 5; ++i) main_.advance(0.1);
    EXPECT_GE(screens_.progress.size(), 4u);
    runToEnd();
    EXPECT_EQ(screens_.progress.back(), 100);
    EXPECT_FALSE(screens_.shown);  // silent
    const size_t ticks = screens_.progress.size();
    main_.advance(1.0);
    EXPECT_EQ(screens_.progress.size(), ticks);  // the timer stopped
}

// A failed install leaves the installation as it was, byte for byte, and starts the old Wren.
TEST_F(Updater, FailedInstallRestoresEverythingAndStartsTheOldWren) {
    const auto goodWren =
        bundleMembers("Wren.app", "2.0", "wren") + bundleMembers("Wren Updater.app", "2.0", "up");
    struct Case {
        const char* what;
        std::vector<ZipMember> members;
        bool corrupt;  // a member's bytes changed after zipping: the listing reads, unzip fails
        std::string reason;
    };
    const Case cases[] = {
        {"corrupt zip", bundleMembers("Kite.app", "2.0", "kite"), true, "unzip ended with 2"},
        {"member leading out",
         bundleMembers("Kite.app", "2.0", "kite", {{"../../../escaped.txt", "x"}}), false,
         "refused"},
        {"absolute member",
         bundleMembers("Kite.app", "2.0", "kite") + std::vector<ZipMember>{{"/tmp/abs.txt", "x"}},
         false, "refused"},
        {"link member",
         bundleMembers("Kite.app", "2.0", "kite", {{"Contents/Linux/sh", "/bin/sh", true}}), false,
         "refused"},
        {"Kite zip without Kite.app", bundleMembers("Other.app", "2.0", "other"), false,
         "lacks Kite.app"},
        {"Kite.app as a file", {{"Kite.app", "not a folder"}}, false, "holds no folder Kite.app"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        resetInstallation();
        const auto before = snapshot(appSupportDir());
        // The Wren zip installs first; the Kite zip after it fails and takes it back too.
        download("WREN_2.zip", goodWren);
        download("KITE_2.zip", c.members);
        if (c.corrupt) {
            auto bytes = *readFile(tmp() + "/KITE_2.zip");
            const std::string text(bytes.begin(), bytes.end());
            const auto at = text.find("program 2.0");
            ASSERT_NE(at, std::string::npos);
            bytes[at] ^= 0x20;
            writeFileAtomically(tmp() + "/KITE_2.zip", bytes);
        }
        launch(handOver("WREN_2.zip:KITE_2.zip", "VERBOSEMODE"));
        runToEnd();
        EXPECT_FALSE(updater_->installSuccess());
        EXPECT_EQ(snapshot(appSupportDir()), before);
        EXPECT_EQ(launched_, (Strings{wrenAt("1.0")}));
        EXPECT_EQ(screens_.events.back(), "alert:" + installFailureMessage("KITE_2.zip", true));
        EXPECT_FALSE(downloaded("WREN_2.zip"));
        EXPECT_FALSE(downloaded("KITE_2.zip"));
        EXPECT_TRUE(workFolders().empty());
        EXPECT_FALSE(fileExists("/tmp/abs.txt"));
        EXPECT_FALSE(fileExists(root_ + "/escaped.txt"));
        EXPECT_EQ(loggedLine("Failed to unpack lists to " + tmp() + "/KITE_2.zip"), c.corrupt);
        const std::string reason = c.reason == "refused" ? "refused " + tmp() : c.reason;
        EXPECT_TRUE(loggedContaining("install of KITE_2.zip failed: ", reason)) << reason;
        EXPECT_TRUE(loggedLine("installed WREN_2.zip"));
    }
}

TEST_F(Updater, AWrenZipMustHoldBothApplications) {
    const auto before = snapshot(appSupportDir());
    download("WREN_2.zip", bundleMembers("Wren.app", "2.0", "wren"));
    launch(handOver("WREN_2.zip"));
    runToEnd();
    EXPECT_FALSE(updater_->installSuccess());
    EXPECT_EQ(snapshot(appSupportDir()), before);
    EXPECT_EQ(launched_, (Strings{wrenAt("1.0")}));
}

TEST_F(Updater, CancelWhileWaitingForWrenQuitsAndKeepsTheDownloads) {
    const auto zip = download("KITE_2.zip", bundleMembers("Kite.app", "2.0", "kite"));
    launch(handOver(zip), {true, true, true});
    main_.advance(2.0);
    updater_->closeInstallation();
    EXPECT_DOUBLE_EQ(quitAt_, 2.0);
    main_.advance(10.0);
    EXPECT_EQ(looks_, (std::vector<double>{0, 2}));
    EXPECT_TRUE(downloaded(zip));
    EXPECT_TRUE(launched_.empty());
}

// In VERBOSEMODE the window tells the outcome for a moment, or until its Close, then the updater
// ends; in SILENTMODE it ends at once. Either way the new Wren was started once.
TEST_F(Updater, SuccessEndsTheUpdaterAfterTheOutcome) {
    struct Case {
        const char* what;
        std::string mode;
        bool clickClose;
        double quitAfterOutcome;  // -1: no outcome shown
    };
    const Case cases[] = {
        {"verbose, left alone", "VERBOSEMODE", false, kOutcomeSeconds},
        {"verbose, Close clicked", "VERBOSEMODE", true, 0},
        {"silent", "SILENTMODE", false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        resetInstallation();
        const auto zip = download("KITE_2.zip", bundleMembers("Kite.app", "2.0", "kite"));
        launch(handOver(zip, c.mode));
        const std::string outcome = std::string("outcome:") + kInstalledMessage;
        const auto outcomeShown = [&] {
            return std::find(screens_.events.begin(), screens_.events.end(), outcome) !=
                   screens_.events.end();
        };
        ASSERT_TRUE(main_.runUntil([&] { return outcomeShown() || quitAt_ >= 0; }, 60));
        const double shownAt = clock_.now() - start_;
        EXPECT_EQ(outcomeShown(), c.quitAfterOutcome >= 0);
        if (c.quitAfterOutcome >= 0) {
            EXPECT_LT(quitAt_, 0);  // still showing
            if (c.clickClose) updater_->closeInstallation();
        }
        runToEnd();
        if (c.quitAfterOutcome >= 0) {
            EXPECT_DOUBLE_EQ(quitAt_ - shownAt, c.quitAfterOutcome);
        }
        EXPECT_TRUE(updater_->installSuccess());
        EXPECT_EQ(versionOf("Kite.app"), "2.0");
        EXPECT_EQ(launched_, (Strings{wrenAt("1.0")}));
        // Nothing more happens: no second start of Wren, no second quit.
        const double quitAt = quitAt_;
        updater_->closeInstallation();
        main_.advance(10);
        EXPECT_EQ(launched_.size(), 1u);
        EXPECT_DOUBLE_EQ(quitAt_, quitAt);
        EXPECT_TRUE(loggedLine("Wren Upgrade success"));
    }
}

// Cancel (or the title-bar close, which calls the same) during the install is a real cancel:
// whatever was swapped in is put back, the old Wren starts, no alert, the updater ends.
TEST_F(Updater, CancelDuringTheInstallPutsTheOldSetBack) {
    const auto before = snapshot(appSupportDir());
    download("WREN_2.zip", bundleMembers("Wren.app", "2.0", "wren") +
                               bundleMembers("Wren Updater.app", "2.0", "up"));
    download("KITE_2.zip", bundleMembers("Kite.app", "2.0", "kite"));
    launch(handOver("WREN_2.zip:KITE_2.zip", "VERBOSEMODE"));
    // The install thread runs; its result is taken on the main thread, which has not run yet.
    updater_->closeInstallation();
    updater_->closeInstallation();  // a second click changes nothing
    runToEnd();
    EXPECT_FALSE(updater_->installSuccess());
    EXPECT_EQ(snapshot(appSupportDir()), before);
    EXPECT_EQ(launched_, (Strings{wrenAt("1.0")}));
    EXPECT_EQ(screens_.events,
              (Strings{"initUI", "show", std::string("cancelling:") + kCancellingMessage}));
    EXPECT_FALSE(downloaded("WREN_2.zip"));
    EXPECT_FALSE(downloaded("KITE_2.zip"));
    EXPECT_TRUE(workFolders().empty());
    EXPECT_TRUE(loggedLine("Wren Upgrade cancelled"));
    EXPECT_FALSE(loggedLine("Wren Upgrade success"));
}


// The session's end (SIGTERM at logout, SIGHUP) reaches the updater at each step of the install:
// the step under way is finished, then the whole update is rolled back; the old set stays whole,
// the old Wren is started, no work folder or journal is left and nothing is alerted.
TEST_F(Updater, TerminatedAtAnyStepTheUpdateIsRolledBackWhole) {
    const auto before = snapshot(appSupportDir());
    const Strings points = {"unpacked WREN_2.zip", "journal Wren.app",  "swapped Wren.app",
                            "swapped Wren Updater.app", "unpacked KITE_2.zip", "journal Kite.app",
                            "swapped Kite.app"};
    for (const auto& point : points) {
        SCOPED_TRACE(point);
        reset();
        resetInstallation();
        download("WREN_2.zip", bundleMembers("Wren.app", "2.0", "wren") +
                                   bundleMembers("Wren Updater.app", "2.0", "up"));
        download("KITE_2.zip", bundleMembers("Kite.app", "2.0", "kite"));
        bool reached = false;
        // What the program's signal handler does, on the main thread, while the install goes on.
        installStep_ = [&, point](const std::string& step) {
            if (step != point) return;
            reached = true;
            main_.post([this] { updater_->terminate(); });
        };
        launch(handOver("WREN_2.zip:KITE_2.zip"));
        runToEnd();
        EXPECT_TRUE(reached);
        EXPECT_FALSE(updater_->installSuccess());
        EXPECT_EQ(snapshot(appSupportDir()), before);
        EXPECT_EQ(launched_, (Strings{wrenAt("1.0")}));
        EXPECT_TRUE(workFolders().empty());
        for (const auto& e : screens_.events) EXPECT_NE(e.rfind("alert:", 0), 0u) << e;
        EXPECT_TRUE(loggedLine("terminated: the update is rolled back"));
        EXPECT_FALSE(loggedLine("Wren Upgrade success"));
    }
    installStep_ = nullptr;
}

}  // namespace
}  // namespace brx::updater::test
