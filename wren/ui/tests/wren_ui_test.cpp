// The tray's menu and the firmware windows on the offscreen platform: the menu through the
// fallback window and the tray's QMenu, the windows with their texts from the staged string
// table, and a pre-download clicked through the windows against velasim.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <algorithm>

#include "wren/core/tests/wren_fixture.h"
#include "wren/ui/firmware_windows.h"
#include "wren/ui/tests/wren_ui_test_support.h"
#include "wren/ui/wren_runtime.h"
#include "wren/ui/wren_tray.h"

namespace brx::wren::ui::test {
namespace {

namespace fs = std::filesystem;
using wren::test::kA100Old;
using wren::test::registryPhone;
using wren::test::WrenE2E;

// Finds a window's button by its accessible name, which holds the string-table key rather than the
// translated text, so the lookup works whatever the language. It returns nullptr when no button
// has that key, which is why most callers assert on the result before clicking.
QPushButton* button(QWidget* window, const std::string& key) {
    for (auto* b : window->findChildren<QPushButton*>())
        if (b->accessibleName().toStdString() == key) return b;
    return nullptr;
}

// Returns the text of the window's child QLabel named "message", or an empty string when there is
// no such label, so a missing label shows up as a failed comparison rather than a crash.
std::string message(QWidget* window) {
    auto* label = window->findChild<QLabel*>("message");
    return label ? label->text().toStdString() : std::string();
}

// The function-local static is built on the first call, and every test then shares this one path
// to the staged application bundle.
const std::string& wrenApp() {
    static const std::string dir = std::string(BRX_STAGE_DIR) + "/Wren.app";
    return dir;
}

// Builds a real WrenRuntime and WrenTray over a ManualMainThread driven by a VirtualClock. Each
// outside effect of the runtime (running applications, launches, opened URLs, termination) is a
// lambda that reads or records the fixture's fields below, so tests can steer those effects and
// then check them.
class TrayMenu : public ::testing::Test {
  protected:
    void SetUp() override {
        testApp();
        // Each test gets a directory named after itself. It is removed before use so that no
        // settings from an earlier run are read back.
        base = ::testing::TempDir() + "/wren-tray-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(base);
        fs::create_directories(base + "/home");
        // HOME and the XDG variables point into that directory before the runtime is built, so the
        // settings file the runtime writes, and saved() reads back, lands there and not in the
        // real home.
        setenv("HOME", (base + "/home").c_str(), 1);
        setenv("XDG_DATA_HOME", (base + "/home/.local/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (base + "/home/.config").c_str(), 1);
        ASSERT_TRUE(strings.loadFromApp(wrenApp(), "en"));
        WrenRuntime::Options o;
        o.main = &main;
        o.screens = &screens;
        o.info = readPlistFile(wrenApp() + "/Contents/Info.plist");
        ASSERT_TRUE(o.info.has_value());
        // The network always counts as reachable, and free space is 1 << 40 = 2^40 bytes, so
        // neither check can stop a run here.
        o.internetReachable = [] { return true; };
        o.freeDiskSpace = [] { return std::uint64_t(1) << 40; };
        // Reads the running field each time it is called, so a test can change what counts as
        // running after setup.
        o.runningApplications = [this] { return running; };
        o.launch = [this](const std::string& bundle, const std::vector<std::string>&) {
            launches.push_back(bundle);
            return true;
        };
        o.openUrl = [this](const std::string& url) {
            urls.push_back(url);
            return true;
        };
        o.terminate = [this] { ++terminations; };
        runtime = std::make_unique<WrenRuntime>(o);
        // runPending() runs the work the start queued before the tray is built, so the tray reads
        // settings the start has already written.
        runtime->launch();
        main.runPending();
        // The tray is created from the started runtime's delegate. On the offscreen platform there
        // is no system tray, so it opens its fallback window.
        tray = std::make_unique<WrenTray>(
            runtime->delegate(), strings,
            QString::fromStdString(wrenApp() + "/Contents/Resources/" + "com.brellix.wren.svg"));
    }
    // The tray goes first because it watches the runtime's menu. Pending tasks are then drained
    // before the directory is deleted.
    void TearDown() override {
        tray.reset();
        runtime.reset();
        main.runPending();
        fs::remove_all(base);
    }
    // Looks up an entry by its object name, which is the entry's title key. QObject::findChild
    // searches recursively by default.
    QAction* action(MenuEntry e) { return tray->menu()->findChild<QAction*>(menuTitleKey(e)); }
    // Reloads the settings file from disk instead of asking the runtime's memory, so each check
    // proves the click was written out. An unreadable file fails the test and yields default
    // settings.
    AppSettings saved() {
        auto s = AppSettings::load(runtime->settings().appSettingFileFullPath);
        EXPECT_TRUE(s.has_value());
        return s.value_or(AppSettings{});
    }

    std::string base;
    VirtualClock clock;
    ManualMainThread main{clock};
    WrenStrings strings;
    wren::test::RecordingScreens screens;
    std::vector<RunningApplication> running;
    std::vector<std::string> launches, urls;
    int terminations = 0;
    std::unique_ptr<WrenRuntime> runtime;
    std::unique_ptr<WrenTray> tray;
};

TEST_F(TrayMenu, WithoutATrayAWindowCarriesTheSameMenu) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());  // offscreen has none
    ASSERT_NE(tray->fallbackWindow(), nullptr);
    EXPECT_TRUE(tray->fallbackWindow()->isVisible());
    auto* menuButton = tray->fallbackWindow()->findChild<QToolButton*>("menuButton");
    ASSERT_NE(menuButton, nullptr);
    EXPECT_EQ(menuButton->menu(), tray->menu());
    saveScreenshot(tray->fallbackWindow(), "fallback_window");

    // The ten entries, in their order, titled from the string table.
    std::vector<std::string> order;
    // Skips separators and lists each submenu's actions right after their parent, giving the order
    // a user reads down the menu.
    for (auto* a : tray->menu()->actions()) {
        if (a->isSeparator()) continue;
        order.push_back(a->objectName().toStdString());
        if (a->menu())
            for (auto* sub : a->menu()->actions()) order.push_back(sub->objectName().toStdString());
    }
    std::vector<std::string> expected;
    // The expected order is the enum's order with Close moved to the end. Each entry's text must
    // also differ from its key, which shows the title was looked up in the string table.
    for (std::size_t i = 0; i < kMenuEntryCount; ++i) {
        const auto e = static_cast<MenuEntry>(i);
        if (e != MenuEntry::Close) expected.push_back(menuTitleKey(e));
        EXPECT_NE(action(e)->text().toStdString(), menuTitleKey(e)) << menuTitleKey(e);
    }
    expected.push_back(menuTitleKey(MenuEntry::Close));
    EXPECT_EQ(order, expected);
    // The menus are popped up only so the screenshots have something drawn. The Options submenu is
    // placed at the main menu's right edge.
    tray->menu()->popup(QPoint(0, 0));
    auto* options = action(MenuEntry::Options)->menu();
    options->popup(QPoint(tray->menu()->width(), 0));
    saveScreenshot(tray->menu(), "menu");
    saveScreenshot(options, "menu_options");
    options->hide();
    tray->menu()->hide();
}

// The panel appears after Wren started: the icon takes over the menu from the window, and a left
// click on it opens the menu as the right click does.
TEST_F(TrayMenu, APanelAppearingLaterGetsTheIconAndALeftClickOpensTheMenu) {
    ASSERT_NE(tray->fallbackWindow(), nullptr);
    tray->recheckTray(false);  // still no panel
    EXPECT_EQ(tray->trayIcon(), nullptr);
    EXPECT_NE(tray->fallbackWindow(), nullptr);
    tray->recheckTray(true);
    ASSERT_NE(tray->trayIcon(), nullptr);
    EXPECT_EQ(tray->fallbackWindow(), nullptr);
    EXPECT_EQ(tray->trayIcon()->contextMenu(), tray->menu());
    EXPECT_FALSE(tray->menu()->isVisible());
    // Emitting activated stands in for a click on the icon, since the offscreen platform has no
    // panel to click.
    emit tray->trayIcon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(tray->menu()->isVisible());
    tray->menu()->hide();
    // A right click is the desktop's business (the context menu); a double click opens nothing.
    emit tray->trayIcon()->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_FALSE(tray->menu()->isVisible());
}

TEST_F(TrayMenu, ClickingTheOptionsChangesTheSettingsFile) {
    // The first start wrote the defaults, and the marks show them.
    EXPECT_TRUE(action(MenuEntry::AutoCheckForUpgrade)->isChecked());
    EXPECT_TRUE(action(MenuEntry::LaunchKSKWhenPhoneIsInAnyMode)->isChecked());
    EXPECT_FALSE(action(MenuEntry::DoNotLaunchKSK)->isChecked());
    EXPECT_TRUE(saved().autoCheckForUpgrade);

    // Each trigger is checked against the file and against the mark it leaves on the action.
    action(MenuEntry::DoNotLaunchKSK)->trigger();
    EXPECT_TRUE(saved().doNotLaunchKeepsakeWhenIConnectMyPhone);
    EXPECT_TRUE(action(MenuEntry::DoNotLaunchKSK)->isChecked());

    action(MenuEntry::AutoCheckForUpgrade)->trigger();
    EXPECT_FALSE(saved().autoCheckForUpgrade);
    // The periodic timer follows the setting at once: it stops when auto-check is turned off and
    // runs again when it is turned back on.
    EXPECT_FALSE(runtime->periodic().timerRunning());
    action(MenuEntry::AutoCheckForUpgrade)->trigger();
    EXPECT_TRUE(saved().autoCheckForUpgrade);
    EXPECT_TRUE(runtime->periodic().timerRunning());

    // The radio pair: one group, one checked, also after clicking the checked one again.
    auto* any = action(MenuEntry::LaunchKSKWhenPhoneIsInAnyMode);
    auto* compatible = action(MenuEntry::LaunchKSKWhenCompatibleMode);
    ASSERT_NE(any->actionGroup(), nullptr);
    EXPECT_EQ(any->actionGroup(), compatible->actionGroup());
    // Triggering the checked action a second time must not uncheck it. The pair stays exclusive,
    // and both settings are written to match.
    compatible->trigger();
    compatible->trigger();
    EXPECT_TRUE(compatible->isChecked());
    EXPECT_FALSE(any->isChecked());
    EXPECT_FALSE(saved().launchKSKWhenPhoneIsInAnyMode);
    EXPECT_TRUE(saved().launchKSKWhenCompatibleMode);

    // LaunchKSK only opens the download URL from the settings, while LaunchAssistant launches the
    // KiteFullPath bundle. The recording lambdas capture each.
    action(MenuEntry::LaunchKSK)->trigger();
    EXPECT_EQ(urls, std::vector<std::string>{runtime->settings().keepsakeWebDownURL});
    action(MenuEntry::LaunchAssistant)->trigger();
    EXPECT_EQ(launches, std::vector<std::string>{runtime->settings().KiteFullPath});
}

TEST_F(TrayMenu, TheMenuIsOffWhileKiteRuns) {
    const RunningApplication kite{99, "/k/Kite.app/Contents/Linux/Kite", "/k/Kite.app",
                                  runtime->configuration().kiteBundleIdentifier};
    // The application is added to running before appLaunched is called, so the runtime's list of
    // running applications agrees with the notification.
    running.push_back(kite);
    runtime->delegate().appLaunched(kite);
    // Every one of the kMenuEntryCount entries is disabled, Close included.
    for (std::size_t i = 0; i < kMenuEntryCount; ++i)
        EXPECT_FALSE(action(static_cast<MenuEntry>(i))->isEnabled()) << i;
    action(MenuEntry::DoNotLaunchKSK)->trigger();  // a disabled action does not fire
    EXPECT_FALSE(saved().doNotLaunchKeepsakeWhenIConnectMyPhone);
    running.clear();
    runtime->delegate().appTerminated(kite);
    for (std::size_t i = 0; i < kMenuEntryCount; ++i)
        EXPECT_TRUE(action(static_cast<MenuEntry>(i))->isEnabled()) << i;
}

// Each window: its text from the string table, the button pressed and the answer returned.
TEST(FirmwareWindowsTable, TextsAndAnswers) {
    testApp();
    WrenStrings strings;
    ASSERT_TRUE(strings.loadFromApp(wrenApp(), "en"));
    FirmwareWindows windows(strings, "Wren");
    // name is both the window name the hook must report and the screenshot's file name. show wraps
    // the call together with its text, and answer is a string, so yes/no questions and plain
    // result windows are checked by one loop.
    struct Case {
        std::string name;  // window name and screenshot
        WrenText text;
        std::string click;
        std::function<std::string()> show;
        std::string answer;
    };
    std::vector<Case> cases;
    auto add = [&](std::string name, WrenText text, std::string click, std::string answer,
                   std::function<std::string(const WrenText&)> call) {
        // call and text are captured by value, so each case keeps its own copy after add returns.
        cases.push_back({name, text, click, [call, text] { return call(text); }, answer});
    };
    auto boolText = [](bool b) { return std::string(b ? "yes" : "no"); };
    // The no-network question is listed twice so that both of its answers, Continue → "yes" and
    // Cancel → "no", are tried.
    add("noNetwork", {"WREN_NoInternetConnection2", {}}, "WREN_Continue", "yes",
        [&](const WrenText& t) { return boolText(windows.askContinueWithoutNetwork(t)); });
    add("noNetwork", {"WREN_NoInternetConnection2", {}}, "WREN_Cancel", "no",
        [&](const WrenText& t) { return boolText(windows.askContinueWithoutNetwork(t)); });
    add("downloaded", {"WREN_FirmDownComplete", {"A100, B200 & C300"}}, "WREN_UpgradeNow", "yes",
        [&](const WrenText& t) {
            return boolText(windows.askUpgradeNow(FirmwareWindow::Downloaded, t));
        });
    add("bootstrapDownloaded", {"WREN_DeviceBinDownloaded", {}}, "WREN_UpgradeLater", "no",
        [&](const WrenText& t) {
            return boolText(windows.askUpgradeNow(FirmwareWindow::BootstrapDownloaded, t));
        });
    add("upToDate", {"WREN_PhoneUpToDate", {}}, "WREN_OK", "done", [&](const WrenText& t) {
        windows.showResult(FirmwareWindow::UpToDate, t);
        return std::string("done");
    });
    add("notAvailable", {"WREN_NotAvailableDevice", {}}, "WREN_OK", "done", [&](const WrenText& t) {
        windows.showResult(FirmwareWindow::NotAvailable, t);
        return std::string("done");
    });
    add("notEnoughSpace", {"WREN_NoDiskSpace3", {"15"}}, "WREN_OK", "done", [&](const WrenText& t) {
        windows.showResult(FirmwareWindow::NotEnoughSpace, t);
        return std::string("done");
    });
    add("noPhoneKnown", {"WREN_NoPhoneKnown", {}}, "WREN_OK", "done", [&](const WrenText& t) {
        windows.showResult(FirmwareWindow::NoPhoneKnown, t);
        return std::string("done");
    });
    add("serverError", {"WREN_ServerError", {"-6"}}, "WREN_OK", "done", [&](const WrenText& t) {
        windows.showResult(FirmwareWindow::ServerError, t);
        return std::string("done");
    });
    add("alert", {"WREN_NoInternetConnection", {}}, "WREN_OK", "done", [&](const WrenText& t) {
        windows.alert(t);
        return std::string("done");
    });
    // The hook clicks from inside the shown call, while the modal window is up. The window's call
    // then returns the clicked button's answer, which is compared with the case's.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.click);
        std::string seen, title;
        bool clicked = false;
        windows.shown = [&](QDialog* w, const std::string& name) {
            seen = name;
            title = w->windowTitle().toStdString();
            const std::string text = message(w);
            EXPECT_EQ(text, strings.format(c.text));
            // A prefix of the key's raw text must also appear, which ties the message to this key
            // and not only to whatever format() produced.
            EXPECT_NE(text.find(strings.text(c.text.key).substr(0, 10)), std::string::npos);
            EXPECT_EQ(text.find("WREN_"), std::string::npos) << "untranslated: " << text;
            EXPECT_TRUE(w->isModal());
            // One order for every question: the affirmative answer last, and the default.
            auto list = w->findChildren<QPushButton*>();
            std::sort(list.begin(), list.end(),
                      [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
            ASSERT_FALSE(list.empty());
            // With two buttons, the right-hand one must be the affirmative answer.
            EXPECT_TRUE(list.back()->isDefault());
            if (list.size() == 2) {
                const std::string last = list.back()->accessibleName().toStdString();
                EXPECT_TRUE(last == "WREN_Continue" || last == "WREN_UpgradeNow") << last;
            }
            saveScreenshot(w, c.name);
            auto* b = button(w, c.click);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->text().toStdString(), strings.text(c.click));
            clicked = true;
            b->click();
        };
        EXPECT_EQ(c.show(), c.answer);
        EXPECT_TRUE(clicked);
        EXPECT_EQ(seen, c.name);
        EXPECT_EQ(title, "Wren");
    }
    // The hook is cleared so the checking and progress windows below are shown without being
    // clicked.
    windows.shown = nullptr;

    // The checking window with its busy indicator, the progress window with its Cancel.
    windows.showChecking({"WREN_CheckDeviceBinary", {}});
    auto* busy = windows.checkingWindow()->findChild<QProgressBar*>("busy");
    ASSERT_NE(busy, nullptr);
    // A QProgressBar whose maximum is 0 (and minimum 0) shows a busy indicator instead of a fill.
    EXPECT_EQ(busy->maximum(), 0);  // indeterminate
    EXPECT_TRUE(windows.checkingWindow()->isVisible());
    EXPECT_EQ(message(windows.checkingWindow()), strings.text("WREN_CheckDeviceBinary"));
    saveScreenshot(windows.checkingWindow(), "checking");
    windows.hideChecking();
    EXPECT_FALSE(windows.checkingWindow()->isVisible());

    int cancels = 0;
    windows.setCancelHandler([&] { ++cancels; });
    windows.showProgress({"WREN_DownloadFirmware", {"BRX-A100"}}, {"WREN_Downloading", {}});
    // setProgress(42.5) must read back as 425, so the bar keeps one decimal place as an integer
    // scaled by ten.
    windows.setProgress(42.5);
    auto* bar = windows.progressWindow()->findChild<QProgressBar*>("progress");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->value(), 425);
    EXPECT_EQ(message(windows.progressWindow()),
              strings.format({"WREN_DownloadFirmware", {"BRX-A100"}}));
    saveScreenshot(windows.progressWindow(), "downloadProgress");
    windows.hideProgress();
    // hideProgress() must not call the cancel handler; only the Cancel button does.
    EXPECT_EQ(cancels, 0);  // hiding is not cancelling
    windows.showProgress({"WREN_DownloadFirmware", {"BRX-A100"}}, {"WREN_Downloading", {}});
    button(windows.progressWindow(), "WREN_Cancel")->click();
    EXPECT_EQ(cancels, 1);
    windows.hideProgress();
}

// Uses the WrenE2E fixture's environment(), controller_, main_, sim_, registry and recorded Kite
// launches.
class PreDownloadWindows : public WrenE2E {};

// A pre-download from the menu clicked through the windows: no network first (Continue once it is
// back), the download, then "upgrade now", which starts Kite.
TEST_F(PreDownloadWindows, NoNetworkThenDownloadThenUpgradeNow) {
    testApp();
    WrenStrings strings;
    ASSERT_TRUE(strings.loadFromApp(wrenApp(), "en"));
    FirmwareWindows windows(strings, "Wren");
    savePhones({registryPhone("BRX-A100", "35693803564380", kA100Old)});
    // The run starts offline, so the first check ends on the noNetwork window. The hook restores
    // the network before clicking Continue, which is why "checking" appears twice in the expected
    // sequence.
    internet_ = false;
    std::vector<std::string> shownWindows;
    windows.shown = [&](QDialog* w, const std::string& name) {
        shownWindows.push_back(name);
        if (name == "noNetwork") {
            internet_ = true;
            button(w, "WREN_Continue")->click();
        } else if (name == "downloaded") {
            EXPECT_EQ(message(w), strings.format({"WREN_FirmDownComplete", {"BRX-A100"}}));
            saveScreenshot(w, "predownload_downloaded");
            button(w, "WREN_UpgradeNow")->click();
        }
    };
    auto env = environment();
    env.screens = &windows;
    // A default Request has no caller and no info.
    FirmwareDownController::Request request;  // from the menu: every phone, with windows
    controller_ = FirmwareDownController::create(std::move(env), request);
    // The progress window's Cancel is routed to the controller, as the application does it.
    windows.setCancelHandler([this] { controller_->downloadCancel(); });
    finished_ = 0;
    controller_->setFinished([this] { ++finished_; });
    controller_->start();
    // Runs the manual main thread until the controller reports it has finished, failing if that
    // takes longer than 60.
    ASSERT_TRUE(main_.runUntil([this] { return finished_ > 0; }, 60));
    EXPECT_EQ(shownWindows, (std::vector<std::string>{"checking", "noNetwork", "checking",
                                                      "downloadProgress", "downloaded"}));
    ASSERT_EQ(kiteLaunches_.size(), 1u);
    // Upgrade Now launches Kite exactly once, with these two arguments.
    EXPECT_EQ(kiteLaunches_[0], (std::vector<std::string>{"CALLER:WREN", "MESSAGE:NORMAL"}));
    EXPECT_FALSE(windows.progressWindow()->isVisible());
    EXPECT_FALSE(windows.checkingWindow()->isVisible());
    auto* phone = record("35693803564380");
    ASSERT_NE(phone, nullptr);
    EXPECT_TRUE(phone->isUpgradeReady);
}

// The bootstrap's phone is connected when its download ends: the bootstrap window, and "later"
// leaves Kite alone.
TEST_F(PreDownloadWindows, BootstrapWindowAndUpgradeLater) {
    testApp();
    WrenStrings strings;
    ASSERT_TRUE(strings.loadFromApp(wrenApp(), "en"));
    FirmwareWindows windows(strings, "Wren");
    savePhones({registryPhone("BRX-A100", "35693803564380", kA100Old)});
    phoneConnected_ = true;
    std::vector<std::string> modal;
    windows.shown = [&](QDialog* w, const std::string& name) {
        if (!w->isModal()) return;
        modal.push_back(name);
        EXPECT_EQ(message(w), strings.text("WREN_DeviceBinDownloaded"));
        saveScreenshot(w, "predownload_bootstrap_downloaded");
        button(w, "WREN_UpgradeLater")->click();
    };
    auto env = environment();
    env.screens = &windows;
    FirmwareDownController::Request request;
    // The caller and the single info entry, one phone's model and number, make this a bootstrap
    // run.
    request.caller = "BOOTSTRAP";
    request.info = std::vector<std::string>{"BRX-A100:356938035643809"};
    controller_ = FirmwareDownController::create(std::move(env), request);
    finished_ = 0;
    controller_->setFinished([this] { ++finished_; });
    controller_->start();
    ASSERT_TRUE(main_.runUntil([this] { return finished_ > 0; }, 60));
    // Only one modal window appears, and the hook answers it with Upgrade Later.
    EXPECT_EQ(modal, std::vector<std::string>{"bootstrapDownloaded"});
    EXPECT_TRUE(kiteLaunches_.empty());
}

// The progress window's Cancel ends a running download: the window closes, the run ends once,
// and no package is recorded.
TEST_F(PreDownloadWindows, CancelInTheProgressWindow) {
    testApp();
    WrenStrings strings;
    ASSERT_TRUE(strings.loadFromApp(wrenApp(), "en"));
    FirmwareWindows windows(strings, "Wren");
    savePhones({registryPhone("BRX-A100", "35693803564380", kA100Old)});
    // The throttle slows the download so it is still running when the test clicks Cancel.
    ASSERT_TRUE(sim_->setFault({{"fault", "throttle"}, {"bytes_per_second", 1024}, {"times", -1}}));
    auto env = environment();
    env.screens = &windows;
    controller_ = FirmwareDownController::create(std::move(env), {});
    windows.setCancelHandler([this] { controller_->downloadCancel(); });
    finished_ = 0;
    controller_->setFinished([this] { ++finished_; });
    controller_->start();
    // Waits until a download is running and its window is showing; only then is there something to
    // cancel.
    ASSERT_TRUE(main_.runUntil(
        [&] { return controller_->isDownloading() && windows.progressWindow()->isVisible(); }, 30));
    auto* cancel = button(windows.progressWindow(), "WREN_Cancel");
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    // The run finishes during the click itself, before any further event processing.
    EXPECT_EQ(finished_, 1);
    EXPECT_FALSE(windows.progressWindow()->isVisible());
    // Runs the clock a little longer to show that no second finish arrives.
    main_.runUntil([] { return false; }, 0.3);
    EXPECT_EQ(finished_, 1);
    auto* phone = record("35693803564380");
    ASSERT_NE(phone, nullptr);
    // The cancelled download leaves the phone not ready to upgrade, and Kite is never launched.
    EXPECT_FALSE(phone->isUpgradeReady);
    EXPECT_TRUE(kiteLaunches_.empty());
}

}  // namespace
}  // namespace brx::wren::ui::test
