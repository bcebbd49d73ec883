// The tray's installers on the offscreen platform against velasim serving the staged bundles: the
// first start in an empty home (plugins, then Kite, then resident), the software check from the
// menu ("later" and "now"), and the install windows' texts and buttons in both styles.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <filesystem>
#include <map>

#include "common/settings/app_settings.h"
#include "platform/file_util.h"
#include "platform/plist.h"
#include "tools/velasim/fixture/velasim_fixture.h"
#include "wren/core/tests/wren_fixture.h"
#include "wren/ui/install_windows.h"
#include "wren/ui/tests/wren_ui_test_support.h"
#include "wren/ui/wren_runtime.h"
#include "wren/ui/wren_tray.h"

namespace brx::wren::ui::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

QPushButton* button(QWidget* window, const std::string& key) {
    for (auto* b : window->findChildren<QPushButton*>())
        if (b->isVisibleTo(window) && b->accessibleName().toStdString() == key) return b;
    return nullptr;
}

std::string headline(QWidget* window) {
    auto* label = window->findChild<QLabel*>("message");
    return label ? label->text().toStdString() : std::string();
}

const std::string& wrenApp() {
    static const std::string dir = std::string(BRX_STAGE_DIR) + "/Wren.app";
    return dir;
}

// The tray over a scratch home, its installers wired as in the application, velasim serving
// the staged bundles. Plugins and Kite are missing; their initial version is older than served.
class TrayInstall : public ::testing::Test {
  protected:
    void SetUp() override {
        testApp();
        home_ = std::make_unique<brx::test::SimHome>("wren_install_ui");
        ASSERT_TRUE(home_->ok()) << home_->error();
        root_ = home_->root();
        ASSERT_TRUE(home_->startVelasim(nullptr, {"--app-stage", BRX_STAGE_DIR})) << home_->error();
        sim_ = home_->velasim();
        // Served versions no bundle of the build carries: what is read back came from the zips.
        ASSERT_TRUE(sim_->setAppVersion("MAC VDM", "1.2.0"));
        ASSERT_TRUE(sim_->setAppVersion("MAC VSM", "1.3.0"));
        ASSERT_TRUE(sim_->setAppVersion("kite", "2.1.0"));
        ASSERT_TRUE(strings_.loadFromApp(wrenApp(), "en"));
    }
    void TearDown() override {
        installers_.reset();
        tray_.reset();
        runtime_.reset();
        main_.runPending();
        sim_ = nullptr;
        home_.reset();
    }

    // `launch`: the start-up runs (plugin and Kite checks, resident timers); without it only the
    // menu is there.
    void startTray(bool launch = true) {
        auto info = readPlistFile(wrenApp() + "/Contents/Info.plist");
        ASSERT_TRUE(info.has_value());
        (*info)["Initial Plugin Version"] = "0.0.1";
        (*info)["Initial Kite Version"] = "0.0.1";
        installers_ = std::make_unique<TrayInstallers>(main_, strings_, "Wren");
        installers_->shown = [this](QDialog* w, const std::string& name) {
            if (onShown) onShown(w, name);
        };
        WrenRuntime::Options o;
        o.main = &main_;
        o.screens = &screens_;
        o.info = info;
        o.internetReachable = [] { return true; };
        o.freeDiskSpace = [] { return std::uint64_t(1) << 40; };
        o.runningApplications = [] { return std::vector<RunningApplication>{}; };
        o.launch = [this](const std::string& bundle, const std::vector<std::string>& args) {
            launches_.emplace_back(bundle, args);
            return true;
        };
        o.openUrl = [](const std::string&) { return true; };
        o.terminate = [this] { ++terminations_; };
        o.mayOpenPort = mayOpenPort;
        o.installAccessRules = installAccessRules;
        installers_->wireInto(o);
        runtime_ = std::make_unique<WrenRuntime>(o);
        installers_->attach(*runtime_);
        tray_ = std::make_unique<WrenTray>(
            runtime_->delegate(), strings_,
            QString::fromStdString(wrenApp() + "/Contents/Resources/com.brellix.wren.svg"));
        if (launch) runtime_->launch();
    }
    // Runs the main thread and Qt's events until `done`.
    bool runUntil(const std::function<bool()>& done, double seconds = 90) {
        return main_.runUntil(
            [&] {
                QApplication::processEvents();
                return done();
            },
            seconds);
    }
    // The first start clicked through: the plugin run, the Kite window's finish.
    void installEverything() {
        std::vector<std::string> kiteHeadlines;
        bool kiteDone = false;
        onShown = [&](QDialog* w, const std::string& name) {
            if (name == "pluginInstall") {
                saveScreenshot(w, "plugin_install_progress");
            } else if (name == "kiteInstall") {
                kiteHeadlines.push_back(headline(w));
                if (auto* finish = button(w, "FINISH"); finish && !kiteDone) {
                    saveScreenshot(w, "kite_install_complete");
                    kiteDone = true;
                    finish->click();
                }
            }
        };
        startTray();
        ASSERT_TRUE(runUntil(
            [&] { return kiteDone && !installers_->kiteWindow()->dialog()->isVisible(); }));
        onShown = nullptr;
        ASSERT_FALSE(kiteHeadlines.empty());
        EXPECT_EQ(kiteHeadlines.back(), strings_.text("WREN_InstallComplete"));
    }
    // Waits until no software check runs (the resident timer's first round starts one).
    void settle() {
        ASSERT_TRUE(runUntil([&] {
            return runtime_->delegate().menu().enabled(MenuEntry::CheckSoftware) &&
                   !installers_->softwareCheckRunning();
        }));
    }
    std::string appSupport(const std::string& name) const {
        return joinPath(runtime_->settings().appSupportDir, name);
    }

    fs::path root_;
    std::unique_ptr<brx::test::SimHome> home_;
    VelasimFixture* sim_ = nullptr;  // the home's
    VirtualClock clock_;
    ManualMainThread main_{clock_};
    WrenStrings strings_;
    wren::test::RecordingScreens screens_;
    std::unique_ptr<TrayInstallers> installers_;
    std::unique_ptr<WrenRuntime> runtime_;
    std::unique_ptr<WrenTray> tray_;
    std::function<void(QDialog*, const std::string&)> onShown;
    std::function<bool(const std::string&)> mayOpenPort;
    std::function<int()> installAccessRules;
    std::vector<std::pair<std::string, std::vector<std::string>>> launches_;
    int terminations_ = 0;
};

// The first start in an empty home: both plugins, then Kite, from the served zips; the tray is
// resident afterwards and "open Kite" on the finished window starts Kite.
TEST_F(TrayInstall, FirstStartInstallsPluginsThenKiteThenStaysResident) {
    installEverything();
    if (HasFatalFailure()) return;
    EXPECT_EQ(bundleShortVersion(appSupport("VELADEV.bundle")), "1.2.0");
    EXPECT_EQ(bundleShortVersion(appSupport("VELASRV.bundle")), "1.3.0");
    EXPECT_EQ(KiteVersion(runtime_->settings()), "2.1.0");
    // The server plugin installed during the run is the one the runtime uses now.
    EXPECT_TRUE(runtime_->serverPluginPresent());
    EXPECT_FALSE(installers_->pluginWindow()->dialog()->isVisible());
    EXPECT_FALSE(installers_->kiteWindow()->dialog()->isVisible());
    EXPECT_EQ(terminations_, 0);
    ASSERT_EQ(launches_.size(), 1u);
    EXPECT_EQ(launches_[0].first, runtime_->settings().KiteFullPath);
    settle();
    for (auto e :
         {MenuEntry::CheckSoftware, MenuEntry::CheckDeviceSoftware, MenuEntry::LaunchAssistant})
        EXPECT_TRUE(runtime_->delegate().menu().enabled(e)) << menuTitleKey(e);
}

// The software check from the menu with a newer plugin served: the progress window, then the
// question. "Later" leaves the installation as it is and removes the downloads; "now" starts Wren
// Updater with the zip's name and version, and Wren quits.
TEST_F(TrayInstall, SoftwareCheckFromTheMenuLaterThenNow) {
    installEverything();
    if (HasFatalFailure()) return;
    settle();
    launches_.clear();
    ASSERT_TRUE(sim_->setAppVersion("MAC VSM", "1.4.0"));
    auto* check = tray_->menu()->findChild<QAction*>(menuTitleKey(MenuEntry::CheckSoftware));
    ASSERT_NE(check, nullptr);

    for (const bool now : {false, true}) {
        SCOPED_TRACE(now ? "now" : "later");
        std::vector<std::string> windows;
        onShown = [&](QDialog* w, const std::string& name) {
            windows.push_back(name);
            if (name == "updateProgress") {
                // The progress names the piece on its way.
                EXPECT_EQ(headline(w),
                          strings_.format(
                              "WREN_SoftwareDownloadingPiece",
                              {strings_.format("WREN_PieceServerPlugin", {"1.4.0"}), "1", "1"}));
                saveScreenshot(w, "software_update_progress");
            } else if (name == "installNow") {
                // The question names what was downloaded.
                EXPECT_EQ(headline(w),
                          strings_.format("WREN_SoftwareDownloadedPieces",
                                          {strings_.format("WREN_PieceServerPlugin", {"1.4.0"})}));
                // The affirmative answer on the right.
                auto* later = button(w, "WREN_UpgradeLater");
                auto* upgrade = button(w, "WREN_UpgradeNow");
                ASSERT_TRUE(later && upgrade);
                EXPECT_LT(later->x(), upgrade->x());
                saveScreenshot(w, "software_update_install_now");
                auto* b = button(w, now ? "WREN_UpgradeNow" : "WREN_UpgradeLater");
                ASSERT_NE(b, nullptr);
                b->click();
            }
        };
        check->trigger();
        EXPECT_FALSE(runtime_->delegate().menu().enabled(MenuEntry::CheckSoftware));
        ASSERT_TRUE(runUntil([&] { return !installers_->softwareCheckRunning(); }));
        onShown = nullptr;
        ASSERT_GE(windows.size(), 2u);
        EXPECT_EQ(windows.front(), "updateProgress");
        EXPECT_EQ(windows.back(), "installNow");
        EXPECT_EQ(bundleShortVersion(appSupport("VELASRV.bundle")), "1.3.0");
        const std::string tmp = runtime_->settings().tmpFileRepositoryPath;
        if (!now) {
            EXPECT_TRUE(sortedFolderEntries(tmp).empty());
            EXPECT_TRUE(launches_.empty());
            EXPECT_EQ(terminations_, 0);
            EXPECT_TRUE(runtime_->delegate().menu().enabled(MenuEntry::CheckSoftware));
        } else {
            ASSERT_EQ(launches_.size(), 1u);
            EXPECT_EQ(launches_[0].first, runtime_->settings().WrenUpdaterFullPath);
            EXPECT_EQ(launches_[0].second,
                      (std::vector<std::string>{"CALLER:WREN", "MESSAGE:VELASRV_1.4.0.zip",
                                                "MESSAGE2:1.4.0", "MESSAGE3:VERBOSEMODE"}));
            EXPECT_TRUE(fs::exists(joinPath(tmp, "VELASRV_1.4.0.zip")));
            EXPECT_EQ(terminations_, 1);
        }
    }
}

// A phone plugged in that this user may not open: the tray asks to install the access rules
// (Later on the left, Install on the right), installs them on "Install" and says what to do next.
TEST_F(TrayInstall, PhoneThatCannotBeOpenedOffersTheAccessRules) {
    ASSERT_TRUE(home_->startPhones({{{"id", "p1"}}})) << home_->error();
    ASSERT_TRUE(home_->phones().control("unplug p1"));
    mayOpenPort = [](const std::string&) { return false; };
    int installs = 0;
    installAccessRules = [&installs] {
        ++installs;
        return 0;
    };
    installEverything();
    if (HasFatalFailure()) return;
    settle();

    std::vector<std::string> windows, texts;
    onShown = [&](QDialog* w, const std::string& name) {
        if (name != "phoneAccess" && name != "phoneAccessResult") return;
        windows.push_back(name);
        texts.push_back(headline(w));
        saveScreenshot(w, "phone_access_" + name);
        if (name == "phoneAccess") {
            auto* later = button(w, "WREN_UpgradeLater");
            auto* install = button(w, "WREN_PhoneAccessInstall");
            ASSERT_TRUE(later && install);
            EXPECT_LT(later->x(), install->x());
            install->click();
        } else {
            auto* ok = button(w, "WREN_OK");
            ASSERT_NE(ok, nullptr);
            ok->click();
        }
    };
    ASSERT_TRUE(home_->phones().control("plug p1"));
    ASSERT_TRUE(runUntil([&] { return windows.size() == 2; }));
    onShown = nullptr;
    EXPECT_EQ(windows, (std::vector<std::string>{"phoneAccess", "phoneAccessResult"}));
    EXPECT_EQ(texts, (std::vector<std::string>{strings_.text("WREN_PhoneAccessAsk"),
                                               strings_.text("WREN_PhoneAccessInstalled")}));
    EXPECT_EQ(installs, 1);
}

// "Check for Software Updates" from the menu ends on a window whatever the server does: up to
// date, the server stopped (the route is there, the server does not answer: the no-network
// question, whose Cancel ends the check), the server's errors (the code shown).
TEST_F(TrayInstall, SoftwareCheckFromTheMenuEndsOnAWindow) {
    struct Row {
        const char* name;
        std::function<void(VelasimFixture&)> prepare;
        std::string window, key;
        std::vector<std::string> buttons;  // left to right
    };
    const Row rows[] = {
        {"up_to_date",
         [](VelasimFixture& sim) {
             for (const char* type : {"wren", "kite", "MAC VDM", "MAC VSM"})
                 ASSERT_TRUE(sim.setAppVersion(type, "0.0.1"));
         },
         "upToDate",
         "WREN_SoftwareUpToDate",
         {"WREN_OK"}},
        {"server_error",
         [](VelasimFixture& sim) {
             ASSERT_TRUE(sim.setFault({{"path", "ZUV_DownloadApplicationInform.do"},
                                       {"fault", "status"},
                                       {"status", 500},
                                       {"times", -1}}));
         },
         "serverError",
         "WREN_ServerError",
         {"WREN_OK"}},
        {"server_stopped",
         [](VelasimFixture& sim) { sim.stop(); },
         "noNetwork",
         "WREN_NoInternetConnection",
         {"WREN_Cancel", "WREN_Continue"}},
    };
    startTray(false);
    if (HasFatalFailure()) return;
    auto* check = tray_->menu()->findChild<QAction*>(menuTitleKey(MenuEntry::CheckSoftware));
    ASSERT_NE(check, nullptr);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.prepare(*sim_);
        if (HasFatalFailure()) return;
        std::vector<std::string> windows;
        std::string text, key;
        std::vector<std::string> buttons;
        onShown = [&](QDialog* w, const std::string& name) {
            windows.push_back(name);
            if (!w->isModal()) return;
            auto* label = w->findChild<QLabel*>("message");
            ASSERT_NE(label, nullptr);
            key = label->accessibleName().toStdString();
            text = label->text().toStdString();
            auto list = w->findChildren<QPushButton*>();
            std::sort(list.begin(), list.end(),
                      [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
            buttons.clear();
            for (auto* b : list)
                if (b->isVisibleTo(w)) buttons.push_back(b->accessibleName().toStdString());
            saveScreenshot(w, std::string("software_check_") + row.name);
            auto* b = button(w, buttons.size() > 1 ? "WREN_Cancel" : "WREN_OK");
            ASSERT_NE(b, nullptr);
            b->click();
        };
        check->trigger();
        ASSERT_TRUE(runUntil([&] {
            return !installers_->softwareCheckRunning() &&
                   runtime_->delegate().menu().enabled(MenuEntry::CheckSoftware);
        }));
        onShown = nullptr;
        EXPECT_EQ(windows, std::vector<std::string>{row.window});
        EXPECT_EQ(key, row.key);
        EXPECT_EQ(text.find("WREN_"), std::string::npos) << "untranslated: " << text;
        EXPECT_EQ(buttons, row.buttons);
        // The plugin's own code for a failed version question (-1), whatever the HTTP status.
        if (row.window == "serverError") {
            EXPECT_NE(text.find("(error -1)"), std::string::npos) << text;
        }
        EXPECT_TRUE(launches_.empty());
        EXPECT_EQ(terminations_, 0);
        EXPECT_TRUE(sortedFolderEntries(runtime_->settings().tmpFileRepositoryPath).empty());
    }
}

// Every state of the plugin and Kite windows in both styles: the texts from the .qm (no key
// shows), the buttons by their keys, and the styles told apart by their titles.
TEST(InstallWindowsTable, StatesTextsAndButtons) {
    testApp();
    WrenStrings strings;
    ASSERT_TRUE(strings.loadFromApp(wrenApp(), "en"));
    struct Case {
        std::string window;
        int state;
        bool newStyle;
        std::string headline;
        std::vector<std::string> buttons;
        bool bar;
    };
    const std::vector<Case> cases = {
        {"plugin",
         PluginInstallFlow::kInstallOffer,
         false,
         "WREN_Install_0",
         {"WREN_Cancel", "WREN_Install_Now"},
         false},
        {"plugin",
         PluginInstallFlow::kUpgradeOffer,
         true,
         "WREN_Install_0",
         {"WREN_Cancel", "WREN_Upgrade_Now"},
         false},
        {"plugin",
         PluginInstallFlow::kDownloading,
         false,
         "WREN_Downloading",
         {"WREN_Cancel"},
         true},
        {"plugin", PluginInstallFlow::kDownloading, true, "WREN_Installing", {"WREN_Cancel"}, true},
        {"plugin", PluginInstallFlow::kInstalling, false, "WREN_Installing", {"WREN_Cancel"}, true},
        {"plugin",
         PluginInstallFlow::kComplete,
         true,
         "WREN_InstallComplete",
         {"WREN_Close"},
         false},
        {"kite",
         KiteInstallFlow::kInstallOffer,
         false,
         "WREN_Install_0",
         {"WREN_Cancel", "WREN_Install_Now"},
         false},
        {"kite",
         KiteInstallFlow::kUpgradeOffer,
         false,
         "WREN_Install_0",
         {"WREN_Cancel", "WREN_Upgrade_Now"},
         false},
        {"kite", KiteInstallFlow::kDownloading, false, "WREN_Downloading", {"WREN_Cancel"}, true},
        {"kite", KiteInstallFlow::kDownloading, true, "WREN_Installing", {"WREN_Cancel"}, true},
        {"kite", KiteInstallFlow::kInstalling, true, "WREN_Installing", {"WREN_Cancel"}, true},
        {"kite", KiteInstallFlow::kComplete, false, "WREN_InstallComplete", {"WREN_Close"}, false},
        {"kite", KiteInstallFlow::kComplete, true, "WREN_InstallComplete", {"FINISH"}, true},
    };
    std::map<bool, std::string> titles;
    for (const auto& c : cases) {
        const std::string name =
            c.window + "_" + (c.newStyle ? "new" : "old") + "_state" + std::to_string(c.state);
        SCOPED_TRACE(name);
        const InstallTexts t = c.window == "plugin" ? pluginWindowTexts(c.state, c.newStyle)
                                                    : kiteWindowTexts(c.state, c.newStyle);
        InstallWindow w(strings, name, "Wren", c.newStyle, true);
        w.setTexts(t.headline, t.info, t.left, t.right, t.bar, t.checkBox);
        w.show();
        QWidget* d = w.dialog();
        EXPECT_EQ(headline(d), strings.text(c.headline));
        // Left to right as drawn: the affirmative answer last.
        auto drawn = d->findChildren<QPushButton*>();
        std::sort(drawn.begin(), drawn.end(),
                  [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
        std::vector<std::string> shown;
        for (auto* b : drawn) {
            if (!b->isVisibleTo(d)) continue;
            shown.push_back(b->accessibleName().toStdString());
            EXPECT_EQ(b->text().toStdString(), strings.text(shown.back()));
        }
        EXPECT_EQ(shown, c.buttons);
        EXPECT_EQ(d->findChild<QProgressBar*>("progress")->isVisibleTo(d), c.bar);
        for (auto* label : d->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(d)) continue;
            EXPECT_FALSE(label->text().isEmpty());
            EXPECT_EQ(label->text().indexOf("WREN_"), -1) << label->text().toStdString();
        }
        titles[c.newStyle] = d->windowTitle().toStdString();
        saveScreenshot(d, "install_" + name);
        w.hide();
    }
    EXPECT_EQ(titles[false], "Wren");
    EXPECT_NE(titles[true], titles[false]);
    EXPECT_EQ(titles[true].find("WREN_"), std::string::npos);
}

}  // namespace
}  // namespace brx::wren::ui::test
