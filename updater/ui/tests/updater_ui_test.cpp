// The updater's window on the offscreen platform, over the real flow and the real unzip and 7za.
// Screenshots go to <build>/screenshots/updater.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <memory>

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
        env.version = "1.0";
        updater_ = std::make_unique<WrenUpdater>(settings(), env);
        window_->setCloseAction([this] { updater_->closeInstallation(); });
        updater_->applicationDidFinishLaunching(
            {"CALLER:WREN", "MESSAGE:" + zip, "MESSAGE2:2.0", "MESSAGE3:" + mode});
    }
    bool runToQuit() {
        return main_->runUntil([this] { return quit_; }, 60);
    }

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
    for (int i = 0; i < 30; ++i) main_->advance(0.1);
    // The result of the install thread has not been taken yet: the bar is on its way.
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
    EXPECT_EQ(text, "Unexpected error occured");
    EXPECT_EQ(snapshot(appSupportDir()), before);
    EXPECT_EQ(launched_, (std::vector<std::string>{settings().WrenFullPath}));
}

}  // namespace
}  // namespace brx::updater::test
