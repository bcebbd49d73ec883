// The updater's window on the offscreen platform, over the real flow and the real unzip and 7za.
// Screenshots go to <build>/screenshots/updater.
#include <gtest/gtest.h>

#include <future>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "common/settings/folders.h"
#include "platform/child_process.h"
#include "platform/qt/qt_main_thread.h"
#include "updater/core/tests/updater_fixture.h"
#include "updater/ui/updater_window.h"

namespace brx::updater::test {
namespace {

QApplication& testApp() {
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "updater_ui_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

void saveScreenshot(QWidget* widget, const QString& name) {
    const QString dir = QString::fromUtf8(BRX_BUILD_DIR) + "/screenshots/updater";
    QDir().mkpath(dir);
    QApplication::processEvents();
    EXPECT_TRUE(widget->grab().save(dir + "/" + name + ".png")) << name.toStdString();
}

class UpdaterWindowTest : public Installation {
  protected:
    void SetUp() override {
        testApp();
        Installation::SetUp();
        main_ = std::make_unique<QtMainThread>(clock_);
        window_ = std::make_unique<ui::UpdaterWindow>();
    }
    void TearDown() override {
        releaseInstall();
        updater_.reset();
        window_.reset();
        main_.reset();
        Installation::TearDown();
    }
    void launch(const std::string& zip, const std::string& mode) {
        UpdaterEnvironment env;
        env.main = main_.get();
        env.screens = window_.get();
        env.isRunning = [](const std::string&) { return false; };
        env.launch = [this](const std::string& path) {
            launched_.push_back(path);
            return true;
        };
        env.quit = [this] { quit_ = true; };
        env.installStarting = [this] { held_.wait(); };
        env.version = "1.0";
        updater_ = std::make_unique<WrenUpdater>(settings(), env);
        window_->setCloseAction([this] { updater_->closeInstallation(); });
        updater_->applicationDidFinishLaunching(
            {"CALLER:WREN", "MESSAGE:" + zip, "MESSAGE2:2.0", "MESSAGE3:" + mode});
    }
    // In VERBOSEMODE the outcome stays on the window for its moment (virtual time).
    bool runToQuit() {
        releaseInstall();
        if (!main_->runUntil([this] { return quit_ || updater_->installSuccess(); }, 60))
            return false;
        if (!quit_) main_->advance(kOutcomeSeconds);
        return quit_;
    }

    // The install thread waits at its start until this is called (runToQuit does).
    void releaseInstall() {
        if (!released_) hold_.set_value();
        released_ = true;
    }

    std::promise<void> hold_;
    std::shared_future<void> held_ = hold_.get_future().share();
    bool released_ = false;
    VirtualClock clock_;
    std::unique_ptr<QtMainThread> main_;
    std::unique_ptr<ui::UpdaterWindow> window_;
    std::unique_ptr<WrenUpdater> updater_;
    std::vector<std::string> launched_;
    bool quit_ = false;
};

TEST_F(UpdaterWindowTest, VerboseModeShowsTheBarGoingToFull) {
    download("VELASRV_2.zip", bundleMembers("VELASRV.bundle", "2.0", "srv"));
    launch("VELASRV_2.zip", "VERBOSEMODE");
    ASSERT_TRUE(window_->isVisible());
    EXPECT_EQ(window_->message()->text(), "Installing...");
    // The install is held at its start: the bar moves on the timer alone, short of full.
    for (int i = 0; i < 30; ++i) main_->advance(0.1);
    EXPECT_GT(window_->progressBar()->value(), 0);
    EXPECT_LT(window_->progressBar()->value(), 100);
    int visibleButtons = 0;
    for (auto* b : window_->findChildren<QPushButton*>()) {
        if (!b->isVisible()) continue;
        ++visibleButtons;
        EXPECT_EQ(b->text(), "Cancel");
    }
    EXPECT_EQ(visibleButtons, 1);
    saveScreenshot(window_.get(), "updater-01-installing");
    ASSERT_TRUE(runToQuit());
    EXPECT_EQ(window_->progressBar()->value(), 100);
    // The outcome stayed on the window until the updater ended.
    EXPECT_EQ(window_->message()->text(), kInstalledMessage);
    EXPECT_EQ(window_->closeButton()->text(), "Close");
    EXPECT_TRUE(window_->closeButton()->isEnabled());
    saveScreenshot(window_.get(), "updater-02-installed");
    EXPECT_EQ(versionOf("VELASRV.bundle"), "2.0");
    EXPECT_EQ(launched_, (std::vector<std::string>{settings().WrenFullPath}));
}

TEST_F(UpdaterWindowTest, SilentModeShowsNothing) {
    download("KITE_2.zip", bundleMembers("Kite.app", "2.0", "kite"));
    launch("KITE_2.zip", "SILENTMODE");
    for (int i = 0; i < 5; ++i) main_->advance(0.1);
    EXPECT_FALSE(window_->isVisible());
    ASSERT_TRUE(runToQuit());
    EXPECT_FALSE(window_->isVisible());
    // Nothing of the updater's reached the screen.
    const auto tops = QApplication::topLevelWidgets();
    EXPECT_TRUE(std::none_of(tops.begin(), tops.end(), [](QWidget* w) { return w->isVisible(); }));
    EXPECT_EQ(versionOf("Kite.app"), "2.0");
}

TEST_F(UpdaterWindowTest, AFailureShowsTheWarning) {
    const auto before = snapshot(appSupportDir());
    download("KITE_2.zip", bundleMembers("Kite.app", "2.0", "kite", {{"Contents/l", "/", true}}));
    QString title, text;
    bool clicked = false;
    // Once the modal alert runs: look, take its picture, press "Close".
    std::function<void()> answer = [&] {
        auto* alert = QApplication::activeModalWidget();
        if (!alert) {
            QTimer::singleShot(20, answer);
            return;
        }
        title = alert->windowTitle();
        for (auto* l : alert->findChildren<QLabel*>()) text += l->text();
        saveScreenshot(alert, "updater-03-warning");
        for (auto* b : alert->findChildren<QPushButton*>())
            if (b->text() == "Close") {
                b->click();
                clicked = true;
            }
    };
    QTimer::singleShot(20, answer);
    launch("KITE_2.zip", "SILENTMODE");
    ASSERT_TRUE(runToQuit());
    EXPECT_TRUE(clicked);
    EXPECT_EQ(title, "Warning");
    EXPECT_EQ(text, QString::fromStdString(installFailureMessage("KITE_2.zip", true)));
    EXPECT_EQ(snapshot(appSupportDir()), before);
    EXPECT_EQ(launched_, (std::vector<std::string>{settings().WrenFullPath}));
}

// The window's Cancel and its title-bar close during the install: the old set stays, the old
// Wren starts, the updater ends without an alert.
TEST_F(UpdaterWindowTest, CancelAndTheCloseBoxDuringTheInstallKeepTheOldSet) {
    struct Case {
        const char* what;
        std::function<void(ui::UpdaterWindow&)> press;
    };
    const Case cases[] = {
        {"Cancel", [](ui::UpdaterWindow& w) { w.closeButton()->click(); }},
        {"close box", [](ui::UpdaterWindow& w) { w.close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetInstallation();
        quit_ = false;
        launched_.clear();
        window_ = std::make_unique<ui::UpdaterWindow>();
        const auto before = snapshot(appSupportDir());
        download("WREN_2.zip", bundleMembers("Wren.app", "2.0", "wren") +
                                   bundleMembers("Wren Updater.app", "2.0", "up"));
        download("KITE_2.zip", bundleMembers("Kite.app", "2.0", "kite"));
        launch("WREN_2.zip:KITE_2.zip", "VERBOSEMODE");
        ASSERT_TRUE(window_->isVisible());
        // The install thread's result waits for the event loop, which has not run yet.
        c.press(*window_);
        EXPECT_EQ(window_->message()->text(), kCancellingMessage);
        EXPECT_FALSE(window_->closeButton()->isEnabled());
        saveScreenshot(window_.get(), "updater-04-cancelling");
        ASSERT_TRUE(runToQuit());
        EXPECT_FALSE(updater_->installSuccess());
        EXPECT_EQ(snapshot(appSupportDir()), before);
        EXPECT_EQ(versionOf("Wren.app"), "1.0");
        EXPECT_EQ(launched_, (std::vector<std::string>{settings().WrenFullPath}));
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        updater_.reset();
    }
}

// The real program, offscreen, in a scratch home: it installs the hand-over, starts the new
// Wren, shows the outcome and ends by itself.
TEST_F(UpdaterWindowTest, TheProgramInstallsStartsTheNewWrenAndExits) {
    const std::string marker = root_ + "/wren-started";
    const std::string newWren = "#!/bin/sh\necho \"$0\" > '" + marker + "'\n";
    auto wren = bundleMembers("Wren.app", "2.0", "wren");
    wren[1] = {"Wren.app/Contents/Linux/program", newWren, false, true};
    download("WREN_2.zip", wren + bundleMembers("Wren Updater.app", "2.0", "up"));
    download("KITE_2.zip", bundleMembers("Kite.app", "2.0", "kite"));
    download("VELASRV_2.zip", bundleMembers("VELASRV.bundle", "2.0", "srv"));
    ASSERT_EQ(appSupportDir(), root_ + "/" + kAppSupportFolderName);

    ChildProcess updater;
    ASSERT_TRUE(
        updater.start({"env", "HOME=" + root_, "XDG_CONFIG_HOME=" + root_ + "/config",
                       "XDG_DATA_HOME=" + root_ + "/data", "QT_QPA_PLATFORM=offscreen",
                       std::string(BRX_STAGE_DIR) + "/Wren Updater.app/Contents/Linux/WrenUpdater",
                       "CALLER:WREN", "MESSAGE:WREN_2.zip:KITE_2.zip:VELASRV_2.zip",
                       "MESSAGE2:2.0:2.0:2.0", "MESSAGE3:VERBOSEMODE"}));
    // The program must end by itself; the bound only keeps a hanging updater from hanging the
    // test run (the window's moment is a few seconds).
    std::optional<int> status;
    for (int i = 0; i < 600 && !(status = updater.tryWait()); ++i) ::usleep(100 * 1000);
    if (!status) updater.kill(SIGKILL);
    ASSERT_TRUE(status) << "the updater did not exit\n" << updater.output();
    EXPECT_EQ(*status, 0) << updater.output();
    EXPECT_NE(updater.output().find("Wren Upgrade success"), std::string::npos) << updater.output();
    for (const char* piece : {"Wren.app", "Wren Updater.app", "Kite.app", "VELASRV.bundle"})
        EXPECT_EQ(versionOf(piece), "2.0") << piece;
    EXPECT_TRUE(sortedFolderEntries(tmp()).empty());
    // The new Wren ran (it is detached: its mark may follow the updater's end).
    for (int i = 0; i < 100 && !fileExists(marker); ++i) ::usleep(100 * 1000);
    ASSERT_TRUE(fileExists(marker));
    const auto mark = readFile(marker);
    EXPECT_EQ(std::string(mark->begin(), mark->end()),
              appSupportDir() + "/Wren.app/Contents/Linux/program\n");
}

}  // namespace
}  // namespace brx::updater::test
