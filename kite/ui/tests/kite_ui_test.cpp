// Kite's window clicked through as a user would, on the offscreen platform, with Kite's real
// wiring (KiteRuntime) over velasim on 127.0.0.1 and phonesim phones in the shared scratch home
// (testing/sim_home). Screenshots of every screen go to <build>/screenshots/kite.
#include <QAbstractButton>
#include <QCheckBox>
#include <QRadioButton>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QTableWidget>
#include <QTreeWidget>
#include <set>

#include <signal.h>

#include "kite/app/kite_runtime.h"
#include "kite/core/kite_delegate.h"
#include "kite/core/session_status.h"
#include "kite/core/tests/kite_e2e_fixture.h"
#include "kite/ui/backup_screen.h"
#include "kite/ui/device_screen.h"
#include "kite/ui/kite_window.h"
#include "kite/ui/popup_dialog.h"
#include "kite/ui/repair_screen.h"
#include "kite/ui/tests/ui_test_support.h"
#include "kite/ui/upgrade_screen.h"
#include "platform/qt/qt_main_thread.h"
#include "testing/sim_home/sim_home.h"

namespace brx::kite::ui::test {
namespace {

namespace fs = std::filesystem;
using kite::test::demoPhone;
using kite::test::kModel;
using nlohmann::json;

constexpr const char* kImei = "356789012345678";

class KiteWindowE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        testApp();
        home_ = std::make_unique<brx::test::SimHome>("kite_ui");
        ASSERT_TRUE(home_->ok()) << home_->error();
        ASSERT_TRUE(home_->startVelasim(catalog_)) << home_->error();
        sim_ = home_->velasim();
        phones_ = &home_->phones();
    }

    void TearDown() override {
        if (window_) window_->setDelegate(nullptr);
        if (main_) main_->runUntil([] { return false; }, 0.05);
        runtime_.reset();
        window_.reset();
        main_.reset();
        // Phonesim and velasim stop, the variables are restored and the home goes.
        home_.reset();
    }

    // The phones (each with its own delays), then Kite as its user starts it: the window over
    // the real wiring.
    void start(const json& phones) {
        ASSERT_TRUE(home_->startPhones(phones, json::object())) << home_->error();
        ASSERT_TRUE(strings_.loadFromApp(std::string(BRX_STAGE_DIR) + "/Kite.app", locale_));
        main_ = std::make_unique<QtMainThread>(clock_);
        window_ = std::make_unique<KiteWindow>(strings_);
        std::string error;
        runtime_ = KiteRuntime::create({BRX_STAGE_DIR, main_.get(), window_.get()}, error);
        ASSERT_TRUE(runtime_) << error;
        window_->setDelegate(&runtime_->delegate());
        QObject::connect(window_.get(), &KiteWindow::statusShown, [this](const QString& key) {
            statuses_.push_back(key.toStdString());
            // One screenshot per status the user sees, once its text is drawn.
            if (shotStatuses_.insert(key.toStdString()).second)
                QTimer::singleShot(0, window_.get(), [this, key] { shot(prefix_ + "-" + key.toStdString()); });
        });
        QObject::connect(window_.get(), &KiteWindow::progressShown,
                         [this](double p) { progress_.push_back(p); });
        QObject::connect(window_.get(), &KiteWindow::popupOpened, [this](QDialog* d) {
            auto* dialog = static_cast<PopupDialog*>(d);
            popups_.push_back(dialog->popupId());
            const auto it = answers_.find(dialog->popupId());
            // Unlisted popups are answered with their default button, as an impatient user does.
            whenShown(dialog, [this, dialog, key = it == answers_.end() ? std::string() : it->second] {
                saveScreenshot(dialog, QString::fromStdString(prefix_ + "-popup-" + dialog->popupId()));
                // Closing as a user can: Escape, the close box, or the phone unplugged.
                if (key == "<escape>") {
                    QTest::keyClick(dialog, Qt::Key_Escape);
                    return;
                }
                if (key == "<close>") {
                    dialog->close();
                    return;
                }
                if (key == "<disconnect>") {
                    window_->closeAllPopupForDisconnect();
                    return;
                }
                QAbstractButton* button = key.empty() ? nullptr : popupButton(dialog, key);
                if (button)
                    button->click();
                else
                    dialog->done(1);
            });
        });
        window_->resize(720, 520);
        window_->show();
        ASSERT_TRUE(runtime_->delegate().applicationDidFinishLaunching());
    }

    bool runUntil(const std::function<bool()>& done, double seconds) {
        return main_->runUntil(done, seconds);
    }
    void shot(const std::string& name) { saveScreenshot(window_.get(), QString::fromStdString(name)); }

    // The visible, enabled widget a user clicks, by its accessible name.
    QAbstractButton* button(const QString& name) {
        for (auto* b : window_->findChildren<QAbstractButton*>())
            if (b->accessibleName() == name && b->isVisible()) return b;
        return nullptr;
    }
    void click(const QString& name) {
        auto* b = button(name);
        ASSERT_NE(b, nullptr) << name.toStdString() << " is not shown";
        ASSERT_TRUE(b->isEnabled()) << name.toStdString() << " is disabled";
        // Check boxes and radio buttons take the click on their indicator.
        const bool indicator = qobject_cast<QRadioButton*>(b) || qobject_cast<QCheckBox*>(b);
        QTest::mouseClick(b, Qt::LeftButton, {},
                          indicator ? QPoint(6, b->height() / 2) : b->rect().center());
    }
    bool saw(const std::string& key) const {
        return std::find(statuses_.begin(), statuses_.end(), key) != statuses_.end();
    }
    std::string labelText(const QString& name) {
        auto* l = window_->findChild<QLabel*>(name);
        return l ? l->text().toStdString() : std::string();
    }
    // Every flow's end leaves a usable window: back on the list, a phone can be chosen and Next
    // leads to its screen, from which Back returns to the list. Checked after each flow the
    // tests click through.
    void expectListUsable(const std::string& after) {
        SCOPED_TRACE("after " + after);
        ASSERT_TRUE(runUntil([&] { return window_->currentScreen() == Screen::DeviceList; }, 10))
            << "not back on the list";
        ASSERT_TRUE(runUntil(
            [&] {
                auto* next = button("nextButton");
                return window_->deviceScreen().count() > 0 && next && next->isEnabled();
            },
            60))
            << "no phone can be chosen: Next stays disabled";
        main_->runUntil([] { return false; }, 0.1);
        auto* update = button("chooseUpdate");
        auto* repair = button("chooseRepair");
        EXPECT_TRUE((update && update->isEnabled()) || (repair && repair->isEnabled()))
            << "both options are disabled";
        click("nextButton");
        ASSERT_TRUE(runUntil([&] { return window_->currentScreen() != Screen::DeviceList; }, 10))
            << "Next did nothing";
        const char* backName =
            window_->currentScreen() == Screen::Upgrade ? "updateBackButton" : "repairBackButton";
        ASSERT_TRUE(runUntil(
            [&] {
                auto* back = button(backName);
                return back && back->isEnabled();
            },
            10))
            << "no way back from the phone's screen";
        click(backName);
        EXPECT_TRUE(runUntil([&] { return window_->currentScreen() == Screen::DeviceList; }, 10))
            << "Back did not return to the list";
    }
    std::vector<json> velasimLogs() {
        auto logs = sim_->logs();
        return logs && logs->is_array() ? std::vector<json>(logs->begin(), logs->end())
                                        : std::vector<json>{};
    }

    std::unique_ptr<brx::test::SimHome> home_;
    json catalog_;  // the catalog velasim serves (set in the constructor); null: the built-in one
    VelasimFixture* sim_ = nullptr;      // the home's velasim
    PhonesimProcess* phones_ = nullptr;  // the home's phonesim
    VirtualClock clock_;
    KiteStrings strings_;
    std::unique_ptr<QtMainThread> main_;
    std::unique_ptr<KiteWindow> window_;
    std::unique_ptr<KiteRuntime> runtime_;
    std::vector<std::string> statuses_, popups_;
    std::vector<double> progress_;
    std::set<std::string> shotStatuses_;
    std::map<std::string, std::string> answers_;  // popup id -> the button key to click
    std::string prefix_ = "kite";
    std::string locale_ = "en_US";  // the desktop's language
};

TEST_F(KiteWindowE2E, UpgradeClickedThroughFlashesThePhoneWithTheNewVersion) {
    prefix_ = "upgrade";
    start(json::array({demoPhone("p1", kImei)}));
    ASSERT_TRUE(runUntil([&] { return window_->deviceScreen().count() == 1; }, 30))
        << "the phone was never listed";
    shot("upgrade-01-device-list");
    EXPECT_TRUE(button("chooseUpdate")->isChecked());
    click("nextButton");
    ASSERT_TRUE(runUntil([&] { return saw("Kite_StatusUpgradeAvailable"); }, 40));
    EXPECT_EQ(window_->currentScreen(), Screen::Upgrade);
    // The ready view names the phone and the software it gets.
    const auto run = runtime_->delegate().state().runDevice();
    ASSERT_FALSE(run.latestVersion.empty());
    // The label shows the short build id; the whole build string is in its tooltip.
    const auto buildId = run.latestVersion.substr(0, run.latestVersion.find('/'));
    EXPECT_NE(labelText("updateSoftware").find(buildId), std::string::npos)
        << labelText("updateSoftware");
    if (buildId != run.latestVersion) {
        EXPECT_EQ(labelText("updateSoftware").find(run.latestVersion), std::string::npos)
            << "the whole build string is shown: " << labelText("updateSoftware");
    }
    auto* software = window_->findChild<QLabel*>("updateSoftware");
    ASSERT_NE(software, nullptr);
    EXPECT_NE(software->toolTip().toStdString().find(run.latestVersion), std::string::npos);
    EXPECT_EQ(labelText("updateReadyStatusText"), strings_.text("Kite_StatusUpgradeAvailable"));
    shot("upgrade-02-ready-to-start");
    click("startUpdateButton");

    ASSERT_TRUE(runUntil([&] { return saw("Kite_StatusUpdateSuccessful") || !popups_.empty(); }, 120))
        << "the upgrade never ended";
    ASSERT_TRUE(popups_.empty()) << popups_.front();
    main_->runUntil([] { return false; }, 0.1);
    shot("upgrade-03-successful");

    // The user saw downloading, then upgrading, then success; the bar went 0 .. 100 without a
    // step back, and the bar on the screen is full.
    auto at = [&](const char* key) { return std::find(statuses_.begin(), statuses_.end(), key); };
    ASSERT_NE(at("Kite_StatusDownloadingUpdate"), statuses_.end());
    EXPECT_LT(at("Kite_StatusDownloadingUpdate"), at("Kite_StatusUpgrading"));
    EXPECT_LT(at("Kite_StatusUpgrading"), at("Kite_StatusUpdateSuccessful"));
    auto from = std::find(progress_.begin(), progress_.end(), 0.0);
    ASSERT_NE(from, progress_.end());
    EXPECT_TRUE(std::is_sorted(from, progress_.end())) << "the bar stepped back";
    EXPECT_GT(std::distance(from, progress_.end()), 5) << "too few progress updates";
    EXPECT_EQ(progress_.back(), 100.0);
    auto* bar = window_->findChild<QProgressBar*>("updateStatusProgress");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(labelText("updateStatusText"), strings_.text("Kite_StatusUpdateSuccessful"));

    // The phone runs the new version; the server got the success report.
    auto phone = phones_->waitForPhoneState(
        "p1", [&](const json& s) { return s.value("version", "") == run.latestVersion; }, 30);
    EXPECT_TRUE(phone) << "the phone does not report " << run.latestVersion;
    ASSERT_TRUE(runUntil([&] { return !velasimLogs().empty(); }, 30));
    EXPECT_NE(velasimLogs().front().dump().find("\"1\""), std::string::npos);

    // The result view says the update is complete; Close returns to the device list, where
    // Next can be used again.
    ASSERT_TRUE(window_->upgradeScreen().resultShown());
    EXPECT_EQ(labelText("resultTitle"), strings_.text("Kite_ResultUpdateSucceeded"));
    EXPECT_EQ(button("resultTryAgainButton"), nullptr);
    click("resultCloseButton");
    EXPECT_EQ(window_->currentScreen(), Screen::DeviceList);
    // Once the restarted phone is back, Next can be used again.
    EXPECT_TRUE(runUntil(
        [&] {
            auto* next = button("nextButton");
            return next && next->isEnabled();
        },
        60))
        << "Next stayed disabled after the update";
    shot("upgrade-04-back-on-the-list");
    expectListUsable("the update");
}

// The close box while the run's report is on its way to the server: the window goes at once and
// Kite ends when the server has answered. The server is held (stopped) from the end of the
// download to the click, so the report is still unanswered when the close box is clicked.
TEST_F(KiteWindowE2E, CloseBoxDuringALogUploadHidesTheWindowAndQuitsOnTheAnswer) {
    prefix_ = "quit-during-upload";
    start(json::array({demoPhone("p1", kImei)}));
    ASSERT_TRUE(runUntil([&] { return window_->deviceScreen().count() == 1; }, 30));
    click("nextButton");
    ASSERT_TRUE(runUntil([&] { return saw("Kite_StatusUpgradeAvailable"); }, 40));
    click("startUpdateButton");
    ASSERT_TRUE(runUntil([&] { return saw("Kite_StatusUpgrading") || !popups_.empty(); }, 120));
    ASSERT_TRUE(popups_.empty()) << popups_.front();
    // The package is here; the server is not needed until the report.
    ASSERT_EQ(::kill(sim_->pid(), SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{sim_->pid()};
    ASSERT_TRUE(runUntil([&] { return window_->upgradeScreen().resultShown(); }, 120));
    ASSERT_EQ(labelText("resultTitle"), strings_.text("Kite_ResultUpdateSucceeded"));
    ASSERT_GE(runtime_->delegate().report().logUploadCount(), 1);

    bool terminated = false;
    QObject::connect(window_.get(), &KiteWindow::terminated, [&] { terminated = true; });
    window_->close();
    EXPECT_FALSE(window_->isVisible()) << "the close box was ignored";
    main_->runUntil([] { return false; }, 0.5);
    EXPECT_FALSE(terminated) << "Kite ended before the report was answered";

    ASSERT_EQ(::kill(sim_->pid(), SIGCONT), 0);
    EXPECT_TRUE(runUntil([&] { return terminated; }, 60)) << "Kite did not end after the answer";
    EXPECT_EQ(runtime_->delegate().report().logUploadCount(), 0);
    ASSERT_FALSE(velasimLogs().empty());
    EXPECT_NE(velasimLogs().front().dump().find("\"1\""), std::string::npos);
}

TEST_F(KiteWindowE2E, DeviceListShowsNoPhoneOnePhoneOrATableAndOffersOnlyRepairInDownloadMode) {
    prefix_ = "devices";
    // No phone yet: the connect-your-phone view, nothing to choose.
    {
        ASSERT_TRUE(strings_.loadFromApp(std::string(BRX_STAGE_DIR) + "/Kite.app", "en_US"));
        KiteWindow empty(strings_);
        empty.resize(720, 520);
        empty.show();
        auto* views = empty.findChild<QWidget*>("deviceDummyView");
        ASSERT_NE(views, nullptr);
        EXPECT_TRUE(views->isVisible());
        EXPECT_FALSE(empty.findChild<QWidget*>("nextButton")->isVisible());
        saveScreenshot(&empty, "devices-01-no-phone");
    }
    auto repairPhone = demoPhone("p2", "356789012345686");
    repairPhone["mode"] = "download";
    start(json::array({demoPhone("p1", kImei), repairPhone}));
    ASSERT_TRUE(runUntil([&] { return window_->deviceScreen().count() == 2; }, 30));
    auto* table = window_->findChild<QTableWidget*>("deviceTable");
    ASSERT_TRUE(table && table->isVisible());
    ASSERT_EQ(table->rowCount(), 2);
    // No column repeats another, and the phone's name tells the two phones apart.
    ASSERT_EQ(table->columnCount(), 2);
    EXPECT_NE(table->item(0, 0)->text(), table->item(1, 0)->text());
    // The phone in download mode can only be repaired; the other one offers both, and starts on
    // the update again whichever phone was chosen before (both ways round, twice).
    int repairRow = -1;
    for (int row : {0, 1, 0, 1}) {
        table->selectRow(row);
        const bool repairOnly =
            table->item(row, 1)->text().toStdString() == strings_.text("Kite_StateDownloadMode");
        EXPECT_EQ(button("chooseUpdate")->isEnabled(), !repairOnly) << row;
        EXPECT_EQ(button("chooseRepair")->isChecked(), repairOnly) << row;
        if (repairOnly) {
            repairRow = row;
            shot("devices-02-several-phones-download-mode-chosen");
        }
    }
    ASSERT_GE(repairRow, 0);
    // Recovery chosen by hand for the phone that can be updated stays chosen while it is.
    table->selectRow(1 - repairRow);
    click("chooseRepair");
    window_->deviceScreen().showList();  // the list drawn again, as on every phone's news
    EXPECT_TRUE(button("chooseRepair")->isChecked());
    // One phone unplugged: the single-phone view, on the update again.
    table->selectRow(repairRow);
    ASSERT_TRUE(phones_->control("unplug p2"));
    ASSERT_TRUE(runUntil([&] { return window_->deviceScreen().count() == 1; }, 30));
    EXPECT_TRUE(window_->findChild<QWidget*>("deviceConnectedView")->isVisible());
    EXPECT_TRUE(button("chooseUpdate")->isChecked()) << "recovery left chosen from the other phone";
    EXPECT_NE(labelText("deviceDetails").find("+"), std::string::npos) << labelText("deviceDetails");
}

// Two phones of one model, one without a number: the table names each by the phone's name and
// what tells them apart, the number or else the end of the IMEI (never "Unknown"), the same
// name `kitectl devices` prints.
TEST_F(KiteWindowE2E, DeviceTableTellsTwoPhonesOfOneModelApartByNumberOrImei) {
    prefix_ = "devices";
    auto first = demoPhone("p1", kImei);
    first["phoneNumber"] = "";  // the phone gives no number
    auto second = demoPhone("p2", "356789012345686");
    second["phoneNumber"] = "+15550177";
    start(json::array({first, second}));
    ASSERT_TRUE(runUntil([&] { return window_->deviceScreen().count() == 2; }, 30));
    auto* table = window_->findChild<QTableWidget*>("deviceTable");
    ASSERT_TRUE(table && table->rowCount() == 2);
    const std::string separator = "  \u00b7  ";
    std::set<std::string> identities;
    for (int row = 0; row < 2; ++row) {
        const auto text = table->item(row, 0)->text().toStdString();
        const auto at = text.find(separator);
        ASSERT_NE(at, std::string::npos) << text;
        const auto name = text.substr(0, at);
        EXPECT_FALSE(name.empty()) << text;
        // The model once: the name is the model's, nothing repeats it.
        EXPECT_EQ(text.find(kModel, text.find(kModel) + 1), std::string::npos) << text;
        EXPECT_EQ(text.find("Unknown"), std::string::npos) << text;
        identities.insert(text.substr(at + separator.size()));
    }
    EXPECT_EQ(identities,
              (std::set<std::string>{strings_.format("Kite_ImeiEnding", {"5678"}), "+15550177"}));
    shot("devices-05-two-phones-number-and-imei");
}

TEST_F(KiteWindowE2E, RepairClickedThroughBacksUpFlashesAndRestoresTheData) {
    prefix_ = "repair";
    auto phone = demoPhone("p1", kImei);
    phone["platformVersion"] = "5";
    start(json::array({phone}));
    ASSERT_TRUE(runUntil([&] { return window_->deviceScreen().count() == 1; }, 30));
    // The phone's data before: storage path -> {"category", "size", "crc32"}.
    auto userData = [&] {
        std::map<std::string, json> out;
        const auto lines = phones_->control("mtp p1 data");
        if (lines)
            for (const auto& line : *lines) {
                auto file = json::parse(line, nullptr, false);
                if (!file.is_object()) continue;
                const auto path = file.value("path", "");
                file.erase("path");
                out[path] = file;
            }
        return out;
    };
    const auto before = userData();
    ASSERT_FALSE(before.empty());

    click("chooseRepair");
    shot("repair-01-device-list-repair-chosen");
    click("nextButton");
    ASSERT_EQ(window_->currentScreen(), Screen::Repair);
    ASSERT_TRUE(runUntil([&] { return saw("Kite_StatusReadyToRepair"); }, 10));
    shot("repair-02-ready-to-start");
    click("startRepairButton");

    // The Google-account notice names the phone's Android version; its guideline and back.
    ASSERT_TRUE(runUntil(
        [&] { return window_->repairScreen().currentView() == ScreenView::GoogleAccountNotice; }, 20));
    EXPECT_NE(labelText("googleAccountNoticeText").find("Android 5"), std::string::npos)
        << labelText("googleAccountNoticeText");
    shot("repair-03-google-account-notice");
    click("googleAccountGuidelineButton");
    shot("repair-04-google-account-guideline");
    click("googleAccountGuidelineBackButton");
    click("googleAccountNextButton");

    // The backup choice lists what the phone holds in its groups; three categories chosen.
    ASSERT_EQ(window_->currentScreen(), Screen::BackupChoice);
    auto* table = window_->findChild<QTreeWidget*>("backupTable");
    ASSERT_TRUE(runUntil([&] { return table->topLevelItemCount() > 0; }, 30));
    shot("repair-05-backup-choice");
    // Nothing selected: the select-an-item popup, and the choice stays.
    window_->backupScreen().select({});
    click("backupNextButton");
    EXPECT_EQ(popups_, std::vector<std::string>{"popupSelectBakcupItem"});
    EXPECT_EQ(window_->currentScreen(), Screen::BackupChoice);
    window_->backupScreen().select({"phonebook", "memo", "photo"});
    EXPECT_EQ(window_->backupScreen().selectedItems(), json::array({"phonebook", "memo", "photo"}));
    // Once the backup is complete, the user agrees to the erase.
    answers_["popupEraseAfterBackup"] = "MNU_Repair";
    click("backupNextButton");

    // Backup, factory download and flash; the phone reboots wiped.
    ASSERT_TRUE(runUntil(
        [&] {
            return window_->repairScreen().currentView() == ScreenView::WaitingDeviceReboot ||
                   popups_.size() > 2;
        },
        120));
    ASSERT_EQ(popups_, (std::vector<std::string>{"popupSelectBakcupItem", "popupEraseAfterBackup"}));
    shot("repair-06-waiting-for-reboot");
    auto flashed = phones_->waitForPhoneState(
        "p1", [](const json& s) { return s.value("state", "") == "normal"; }, 30);
    ASSERT_TRUE(flashed);
    // The connection service comes back 3 s after the flash and finds the phone again.
    main_->advance(3.5);
    ASSERT_TRUE(runUntil([&] { auto* b = button("waitingRebootNextButton"); return b && b->isEnabled(); }, 60))
        << "the phone was never seen after its reboot";
    click("waitingRebootNextButton");
    EXPECT_EQ(window_->repairScreen().currentView(), ScreenView::AlmostDone);
    shot("repair-07-almost-done");
    click("almostDoneNextButton");
    ASSERT_TRUE(runUntil(
        [&] { return saw("Kite_StatusRestoreSuccessful") || saw("Kite_StatusRepairSuccessful") || popups_.size() > 1; },
        90));
    main_->runUntil([] { return false; }, 0.1);
    EXPECT_TRUE(saw("Kite_StatusRestoreSuccessful"));
    ASSERT_EQ(popups_.size(), 2u) << popups_.back();
    shot("repair-08-restored");
    auto at = [&](const char* key) { return std::find(statuses_.begin(), statuses_.end(), key); };
    EXPECT_LT(at("Kite_StatusBackingUp"), at("Kite_StatusRepairing"));
    EXPECT_LT(at("Kite_StatusRepairing"), at("Kite_StatusRestoring"));
    EXPECT_EQ(progress_.back(), 100.0);

    // The chosen categories are back byte for byte; the others were wiped.
    const std::set<std::string> chosen = {"contacts", "memo", "photos"};
    std::map<std::string, json> expected;
    for (const auto& [path, file] : before)
        if (chosen.count(file.value("category", ""))) expected[path] = file;
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(userData(), expected);
    click("repairFinishButton");
    EXPECT_EQ(window_->currentScreen(), Screen::DeviceList);
    expectListUsable("the repair");
}

// The questions before an erase, left as a user can leave them without clicking: the phone is
// not touched and the window stays where the question was asked.
struct LeaveCase {
    const char* name;
    const char* popup;  // the question
    const char* how;    // "<escape>", "<close>" or "<disconnect>"
};

void PrintTo(const LeaveCase& c, std::ostream* os) { *os << c.name; }

class KiteWindowLeave : public KiteWindowE2E, public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(KiteWindowLeave, LeavingTheEraseQuestionErasesNothing) {
    const auto& c = GetParam();
    prefix_ = std::string("leave-") + c.name;
    start(json::array({demoPhone("p1", kImei)}));
    ASSERT_TRUE(runUntil([&] { return window_->deviceScreen().count() == 1; }, 30));
    answers_[c.popup] = c.how;
    click("chooseRepair");
    click("nextButton");
    ASSERT_TRUE(runUntil([&] { return saw("Kite_StatusReadyToRepair"); }, 10));
    click("startRepairButton");
    // The demonstration phone runs Android 9: the Google-account notice comes first.
    ASSERT_TRUE(runUntil(
        [&] { return window_->repairScreen().currentView() == ScreenView::GoogleAccountNotice; }, 20));
    click("googleAccountNextButton");
    ASSERT_EQ(window_->currentScreen(), Screen::BackupChoice);
    auto* table = window_->findChild<QTreeWidget*>("backupTable");
    ASSERT_TRUE(runUntil([&] { return table->topLevelItemCount() > 0; }, 30));
    if (std::string(c.popup) == "popupSkipBackupConfirm") {
        click("backupSkipButton");
        main_->runUntil([] { return false; }, 0.3);
        EXPECT_EQ(window_->currentScreen(), Screen::BackupChoice);
    } else {
        window_->backupScreen().select({"memo"});
        click("backupNextButton");
        ASSERT_TRUE(runUntil([&] { return popups_.size() >= 1 && !runtime_->delegate().state().isRepairing; }, 60));
        main_->runUntil([] { return false; }, 0.3);
        EXPECT_EQ(window_->currentScreen(), Screen::DeviceList);
    }
    EXPECT_EQ(popups_, std::vector<std::string>{c.popup});
    EXPECT_FALSE(saw("Kite_StatusDownloadingRepair"));
    EXPECT_FALSE(saw("Kite_StatusRepairing"));
    auto state = phones_->phoneState("p1");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value("flashes", -1), 0);
    EXPECT_EQ(state->value("state", ""), "normal");
    if (window_->currentScreen() == Screen::DeviceList) expectListUsable("the question left");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KiteWindowLeave,
    ::testing::Values(LeaveCase{"SkipEscape", "popupSkipBackupConfirm", "<escape>"},
                      LeaveCase{"SkipCloseBox", "popupSkipBackupConfirm", "<close>"},
                      LeaveCase{"SkipDisconnect", "popupSkipBackupConfirm", "<disconnect>"},
                      LeaveCase{"EraseAfterBackupEscape", "popupEraseAfterBackup", "<escape>"},
                      LeaveCase{"EraseAfterBackupCloseBox", "popupEraseAfterBackup", "<close>"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brx::kite::ui::test

namespace brx::kite::ui::test {
namespace {

// One way an upgrade fails, clicked through in the window.
struct WindowFailure {
    const char* name;
    json phone;        // keys added to the demonstration phone
    json serverFault;  // a velasim fault, or null
    json homePackage;  // keys changed in velasim's home package, or null
    RunStep step;      // the failed step the result names
    const char* whatKey;
    bool needsRecovery;   // the phone is left in download mode
    bool stalls = false;  // the phone goes silent: the watchdog ends the run
    bool notBack = false;  // the flash succeeds but the phone stays off after its restart
};

void PrintTo(const WindowFailure& c, std::ostream* os) {
    *os << c.name;
}

class KiteWindowFailure : public KiteWindowE2E,
                          public ::testing::WithParamInterface<WindowFailure> {
  protected:
    KiteWindowFailure() {
        if (!GetParam().homePackage.is_null())
            catalog_ = kite::test::demoCatalog(GetParam().homePackage);
    }
    int reconnects() const {
        return static_cast<int>(
            std::count(statuses_.begin(), statuses_.end(), "Kite_StatusReconnecting"));
    }
    // The visible buttons of the result view, by name.
    std::set<std::string> resultButtons() {
        std::set<std::string> out;
        for (const char* name :
             {"resultTryAgainButton", "resultRecoverButton", "resultCloseButton"})
            if (auto* b = button(name); b && b->isEnabled()) out.insert(name);
        return out;
    }
};

TEST_P(KiteWindowFailure, EndsOnItsResultViewWithTheNextStep) {
    const auto& c = GetParam();
    const bool cut = c.serverFault.is_object() && c.serverFault.value("fault", "") == "drop_after";
    prefix_ = std::string("failure-") + c.name;
    auto phone = demoPhone("p1", kImei);
    phone.update(c.phone);
    start(json::array({phone}));
    if (!c.serverFault.is_null()) {
        ASSERT_TRUE(sim_->setFault(c.serverFault));
    }
    ASSERT_TRUE(runUntil([&] { return window_->deviceScreen().count() == 1; }, 30));
    click("nextButton");
    ASSERT_TRUE(runUntil([&] { return saw("Kite_StatusUpgradeAvailable"); }, 40));
    click("startUpdateButton");

    // Broken-off downloads are started again after their pauses (virtual time); a stalled
    // flash is ended by the watchdog after its time.
    int pauses = 0;
    bool watchdogMoved = false;
    for (;;) {
        ASSERT_TRUE(runUntil(
            [&] {
                return window_->upgradeScreen().resultShown() || reconnects() > pauses ||
                       (c.stalls && !watchdogMoved &&
                        runtime_->delegate().state().isDeviceFlashing);
            },
            120))
            << "the run never ended";
        if (window_->upgradeScreen().resultShown()) break;
        if (reconnects() > pauses) {
            ASSERT_LT(pauses, UpgradeFlow::kDownloadRetries);
            if (pauses == 0) shot(prefix_ + "-reconnecting");
            main_->advance(UpgradeFlow::kDownloadRetryPause[pauses++]);
            continue;
        }
        // Flashing went silent: once no progress comes any more, the watchdog's time passes.
        size_t seen = 0;
        for (int quiet = 0; quiet < 15;) {
            main_->runUntil([] { return false; }, 0.1);
            quiet = progress_.size() == seen ? quiet + 1 : 0;
            seen = progress_.size();
        }
        watchdogMoved = true;
        main_->advance(RebootWait::kFlashingWatchdog);
    }
    main_->runUntil([] { return false; }, 0.1);
    if (c.notBack) {
        // The update was written: the success view first, then, once the reboot wait is over
        // without the phone, what happened instead.
        ASSERT_EQ(labelText("resultTitle"), strings_.text("Kite_ResultUpdateSucceeded"));
        click("resultCloseButton");
        EXPECT_EQ(window_->currentScreen(), Screen::DeviceList);
        main_->advance(RebootWait::kRebootWait - 1);
        main_->runUntil([] { return false; }, 0.3);
        EXPECT_EQ(window_->currentScreen(), Screen::DeviceList) << "told before the wait was over";
        main_->advance(1);
        ASSERT_TRUE(runUntil([&] { return window_->upgradeScreen().resultShown(); }, 10));
        main_->runUntil([] { return false; }, 0.1);
    }
    shot(prefix_ + "-result");

    // The result stays on the upgrade screen with its texts and buttons.
    EXPECT_EQ(window_->currentScreen(), Screen::Upgrade);
    EXPECT_EQ(labelText("resultTitle"), strings_.text(c.notBack ? "Kite_ResultPhoneNotBackTitle"
                                                                : "Kite_ResultUpdateFailed"));
    const auto what = labelText("resultWhat");
    EXPECT_NE(what.find(strings_.text(c.whatKey)), std::string::npos) << what;
    EXPECT_NE(what.find(strings_.text(runStepKey(c.step))), std::string::npos) << what;
    EXPECT_EQ(labelText("resultPhone"),
              strings_.text(c.notBack         ? "Kite_ResultPhoneNotBackMeaning"
                            : c.needsRecovery ? "Kite_ResultPhoneNeedsRecovery"
                                              : "Kite_ResultPhoneUnchanged"));
    EXPECT_FALSE(labelText("resultNext").empty());
    const std::set<std::string> expected =
        c.notBack         ? std::set<std::string>{"resultCloseButton"}
        : c.needsRecovery ? std::set<std::string>{"resultRecoverButton", "resultCloseButton"}
                          : std::set<std::string>{"resultTryAgainButton", "resultCloseButton"};
    EXPECT_EQ(resultButtons(), expected);
    EXPECT_EQ(pauses,
              cut ? UpgradeFlow::kDownloadRetries : 0);

    // It stays until the user acts: phones coming and going and time passing do not leave it.
    main_->advance(RebootWait::kUpgradeCompletion + 1);
    main_->runUntil([] { return false; }, 0.5);
    EXPECT_TRUE(window_->upgradeScreen().resultShown());

    if (c.needsRecovery) {
        click("resultRecoverButton");
        EXPECT_EQ(window_->currentScreen(), Screen::DeviceList);
        // Plugged in again (it may have left the bus), the phone in download mode is listed.
        const auto now = phones_->phoneState("p1");
        if (now && now->value("state", "") == "unplugged") {
            ASSERT_TRUE(phones_->control("plug p1"));
        }
        expectListUsable("the failed write");
        return;
    }
    if (cut) {
        // Try again after the cut download: the new run resumes from the saved bytes.
        const auto before = sim_->requests();
        size_t downloads = 0;
        long long lastStart = -1;
        for (const auto& r : before ? *before : json::array())
            if (r.value("path", "").find("ZUV_DownloadBinaryForMass.do") != std::string::npos) {
                ++downloads;
                lastStart = std::stoll(r.value("range", std::string("bytes=0-")).substr(6));
            }
        ASSERT_TRUE(sim_->clearFaults());
        statuses_.clear();
        click("resultTryAgainButton");
        ASSERT_TRUE(runUntil([&] { return window_->upgradeScreen().resultShown(); }, 120));
        EXPECT_EQ(labelText("resultTitle"), strings_.text("Kite_ResultUpdateSucceeded"));
        shot(prefix_ + "-try-again-succeeded");
        const auto after = sim_->requests();
        ASSERT_TRUE(after);
        std::vector<json> resumed;
        for (const auto& r : *after)
            if (r.value("path", "").find("ZUV_DownloadBinaryForMass.do") != std::string::npos)
                resumed.push_back(r);
        ASSERT_GT(resumed.size(), downloads);
        const auto start =
            std::stoll(resumed[downloads].value("range", std::string("bytes=0-")).substr(6));
        EXPECT_GT(start, lastStart) << resumed[downloads].dump();
        click("resultCloseButton");
        expectListUsable("Try again");
        return;
    }
    click("resultCloseButton");
    EXPECT_EQ(window_->currentScreen(), Screen::DeviceList);
    // The phone that never came back is no longer listed as restarting.
    if (c.notBack) {
        EXPECT_EQ(window_->deviceScreen().count(), 0u);
        return;
    }
    expectListUsable("the failure");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KiteWindowFailure,
    ::testing::Values(
        WindowFailure{"DownloadRefused", json::object(),
                      json{{"path", "ZUV_DownloadBinaryForMass.do"},
                           {"fault", "status"},
                           {"status", 403},
                           {"times", -1}},
                      nullptr, RunStep::Download, "Kite_ResultDownloadFailed", false},
        WindowFailure{"DownloadCutThreeTimes", json::object(),
                      json{{"path", "ZUV_DownloadBinaryForMass.do"},
                           {"fault", "drop_after"},
                           {"bytes", 4096},
                           {"times", -1}},
                      nullptr, RunStep::Download, "Kite_ResultDownloadFailed", false},
        WindowFailure{"Unpacking", json::object(), nullptr, json{{"content", "corrupt_archive"}},
                      RunStep::Prepare, "Kite_ResultPrepareFailed", false},
        WindowFailure{"ModeChange", json{{"modeChangeFault", "refuse"}}, nullptr, nullptr,
                      RunStep::Switch, "Kite_ResultSwitchFailed", false},
        WindowFailure{"FlashVanishes",
                      json{{"flashFault", {{"kind", "vanish"}, {"afterBytes", 65536}}}}, nullptr,
                      nullptr, RunStep::Write, "Kite_ResultWriteFailed", true},
        WindowFailure{"FlashChecksum",
                      json{{"flashFault", {{"kind", "bad-checksum"}, {"afterBytes", 65536}}}},
                      nullptr, nullptr, RunStep::Write, "Kite_ResultWriteFailed", true},
        WindowFailure{"FlashStalls",
                      json{{"flashFault", {{"kind", "silent"}, {"afterBytes", 65536}}}}, nullptr,
                      nullptr, RunStep::Write, "Kite_ResultWriteStalled", true, true},
        WindowFailure{"PhoneNotBack", json{{"rebootDelayMs", 100000000}}, nullptr, nullptr,
                      RunStep::Restart, "Kite_ResultPhoneNotBack", false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// After a failed write Recover the phone leads to the list with that phone chosen (and so its
// recovery), also when another phone in download mode is listed above it (the two rows read the
// same: a phone in download mode tells only its model).
TEST_F(KiteWindowE2E, RecoverChoosesThePhoneWhoseUpdateFailed) {
    prefix_ = "recover";
    auto failing = demoPhone("p1", kImei);
    failing["flashFault"] = {{"kind", "vanish"}, {"afterBytes", 65536}};
    auto other = demoPhone("p2", "356789012345686");
    other["mode"] = "download";
    start(json::array({failing, other}));
    ASSERT_TRUE(runUntil([&] { return window_->deviceScreen().count() == 2; }, 30));
    const auto p1 = phones_->phoneState("p1");
    ASSERT_TRUE(p1);
    const std::string loc = p1->value("location", "");
    auto* table = window_->findChild<QTableWidget*>("deviceTable");
    ASSERT_NE(table, nullptr);
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->item(row, 0)->data(Qt::UserRole).toString().toStdString() == loc)
            table->selectRow(row);
    ASSERT_EQ(window_->deviceScreen().selectedLocation(), loc);
    click("nextButton");
    ASSERT_TRUE(runUntil([&] { return saw("Kite_StatusUpgradeAvailable"); }, 40));
    click("startUpdateButton");
    ASSERT_TRUE(runUntil([&] { return window_->upgradeScreen().resultShown(); }, 120));
    // The phone is connected again, in download mode: listed after the other one.
    ASSERT_TRUE(phones_->control("plug p1"));
    ASSERT_TRUE(runUntil([&] { return window_->deviceScreen().count() == 2; }, 30));
    main_->runUntil([] { return false; }, 0.3);
    click("resultRecoverButton");
    EXPECT_EQ(window_->currentScreen(), Screen::DeviceList);
    EXPECT_EQ(window_->deviceScreen().selectedLocation(), loc) << "another phone was chosen";
    EXPECT_TRUE(button("chooseRepair")->isChecked());
    shot("recover-list");
}

// The recovery as a user clicks it after a failed update, with only the update's package in the
// cache: Recover the phone, Next, Start; the factory image is downloaded, written, and the phone
// comes back with its version. Finish leads to a list where a phone can be chosen again. Before,
// the recovery returned to the list within half a second without a word (the factory image had
// never been downloaded), and after a recovery the list stayed disabled.
TEST_F(KiteWindowE2E, RecoveryAfterAFailedUpdateBringsThePhoneBack) {
    prefix_ = "recovery";
    auto phone = demoPhone("p1", kImei);
    phone["flashFault"] = {{"kind", "vanish"}, {"afterBytes", 65536}};
    start(json::array({phone}));
    ASSERT_TRUE(runUntil([&] { return window_->deviceScreen().count() == 1; }, 30));
    click("nextButton");
    ASSERT_TRUE(runUntil([&] { return saw("Kite_StatusUpgradeAvailable"); }, 40));
    click("startUpdateButton");
    ASSERT_TRUE(runUntil([&] { return window_->upgradeScreen().resultShown(); }, 120));
    const auto now = phones_->phoneState("p1");
    if (now && now->value("state", "") == "unplugged") {
        ASSERT_TRUE(phones_->control("plug p1"));
    }
    ASSERT_TRUE(runUntil([&] { return window_->deviceScreen().count() == 1; }, 30));
    main_->runUntil([] { return false; }, 0.3);
    click("resultRecoverButton");
    ASSERT_EQ(window_->currentScreen(), Screen::DeviceList);
    shot("recovery-01-list");
    click("nextButton");
    ASSERT_TRUE(runUntil([&] { return window_->currentScreen() == Screen::Repair; }, 10));
    shot("recovery-02-ready");
    click("startRepairButton");
    ASSERT_TRUE(runUntil([&] { return saw("Kite_StatusDownloadingRepair"); }, 30))
        << "the factory image was not downloaded";
    const auto factory = [&] {
        const auto s = phones_->phoneState("p1").value_or(json::object());
        return s.value("state", "") == "normal" &&
               s.value("version", "") == runtime_->delegate().state().runDevice().latestVersion;
    };
    ASSERT_TRUE(runUntil([&] { return factory() || window_->upgradeScreen().resultShown(); }, 180))
        << "the phone did not come back";
    ASSERT_TRUE(factory()) << labelText("resultWhat");
    // The connection service comes back 3 s (the main thread's clock) after the flash and
    // recognises the restarted phone.
    main_->advance(3.5);
    ASSERT_TRUE(runUntil(
        [&] {
            auto* finish = button("repairFinishButton");
            return saw("Kite_StatusRepairSuccessful") && finish && finish->isEnabled();
        },
        60))
        << "the recovery's end offers no way out";
    shot("recovery-03-done");
    click("repairFinishButton");
    expectListUsable("the recovery");
}

}  // namespace
}  // namespace brx::kite::ui::test

namespace brx::kite::ui::test {
namespace {

// The buttons a test follows through the upgrade and the repair screens.
const char* const kButtons[] = {"nextButton",         "updateBackButton",   "startUpdateButton",
                                "updateCancelButton", "updateFinishButton", "resultTryAgainButton",
                                "resultCloseButton",  "repairBackButton",   "startRepairButton"};

// One state of the flows and, per button, "hidden", "off" (shown, disabled) or "on".
struct ButtonRow {
    std::string state;
    std::map<std::string, std::string> buttons;
};

// In order, the states clicked through below.
std::vector<ButtonRow> expectedButtons() {
    auto row = [](std::string state, std::map<std::string, std::string> shown) {
        ButtonRow r{std::move(state), {}};
        for (const char* b : kButtons) r.buttons[b] = shown.count(b) ? shown[b] : "hidden";
        return r;
    };
    return {
        row("two phones listed", {{"nextButton", "on"}}),
        row("ready to update", {{"updateBackButton", "on"}, {"startUpdateButton", "on"}}),
        row("downloading", {{"updateCancelButton", "on"}, {"updateFinishButton", "off"}}),
        row("preparing and writing",
            {{"updateCancelButton", "off"}, {"updateFinishButton", "off"}}),
        row("updated", {{"resultCloseButton", "on"}}),
        row("list after the update", {{"nextButton", "on"}}),
        row("ready to update the second phone",
            {{"updateBackButton", "on"}, {"startUpdateButton", "on"}}),
        row("update cancelled", {{"resultTryAgainButton", "on"}, {"resultCloseButton", "on"}}),
        row("update failed", {{"resultTryAgainButton", "on"}, {"resultCloseButton", "on"}}),
        row("list after the failure", {{"nextButton", "on"}}),
        row("ready to repair", {{"repairBackButton", "on"}, {"startRepairButton", "on"}}),
        row("list after Back", {{"nextButton", "on"}}),
    };
}

struct Language {
    const char* name;
    const char* locale;
};

void PrintTo(const Language& l, std::ostream* os) {
    *os << l.name;
}

class KiteWindowButtons : public KiteWindowE2E, public ::testing::WithParamInterface<Language> {
  protected:
    std::string buttonState(const char* name) {
        for (auto* b : window_->findChildren<QAbstractButton*>())
            if (b->accessibleName() == name && b->isVisible()) return b->isEnabled() ? "on" : "off";
        return "hidden";
    }
    // The buttons now, a screenshot, and no localisation key shown instead of its words.
    // `settle`: the events of the moment are handled first; without, the state is taken at the
    // very moment its condition was seen.
    void record(const std::string& state, const std::string& picture, bool settle = true) {
        if (settle) main_->runUntil([] { return false; }, 0.1);
        ButtonRow row{state, {}};
        for (const char* b : kButtons) row.buttons[b] = buttonState(b);
        seen_.push_back(row);
        shot(prefix_ + "-" + picture);
        for (auto* l : window_->findChildren<QLabel*>()) {
            if (!l->isVisible()) continue;
            const auto text = l->text().toStdString();
            for (const char* raw : {"Kite_", "MNU_", "MSG_"})
                EXPECT_EQ(text.find(raw), std::string::npos) << state << ": " << text;
        }
        for (auto* b : window_->findChildren<QAbstractButton*>())
            if (b->isVisible()) {
                EXPECT_EQ(b->text().toStdString().find("_"), std::string::npos)
                    << state << ": " << b->text().toStdString();
            }
    }
    // Selects the table's row of the phone at the location (or, with `other`, any other one).
    void selectPhone(const std::string& location, bool other) {
        auto* table = window_->findChild<QTableWidget*>("deviceTable");
        ASSERT_TRUE(table && table->isVisible());
        for (int r = 0; r < table->rowCount(); ++r) {
            const auto at = table->item(r, 0)->data(Qt::UserRole).toString().toStdString();
            if ((at == location) != other) {
                table->selectRow(r);
                return;
            }
        }
        FAIL() << "no row for " << location;
    }
    bool nextUsable() {
        auto* next = button("nextButton");
        return next && next->isEnabled();
    }
    std::vector<ButtonRow> seen_;
};

// Next, Back, Start, Cancel, Finish, Try again and Close over an update, a failed update and the
// repair's first view, with two phones of one model: each is shown and usable exactly when its
// action is possible; Next is usable again after the update and after the failure.
TEST_P(KiteWindowButtons, AreShownAndUsableExactlyWhenTheirActionIsPossible) {
    locale_ = GetParam().locale;
    prefix_ = GetParam().name;
    auto second = demoPhone("p2", "356789012345686");
    second["phoneNumber"] = "+15550177";
    start(json::array({demoPhone("p1", kImei), second}));
    ASSERT_TRUE(runUntil([&] { return window_->deviceScreen().count() == 2; }, 30));
    auto* table = window_->findChild<QTableWidget*>("deviceTable");
    ASSERT_TRUE(table && table->rowCount() == 2);
    // The two phones of one model are told apart by their names.
    EXPECT_NE(table->item(0, 0)->text(), table->item(1, 0)->text());
    table->selectRow(0);
    const auto first = window_->deviceScreen().selectedLocation();
    record("two phones listed", "devices-03-two-phones-of-one-model");

    // The first phone is updated; its download is slowed so that its running look is seen.
    ASSERT_TRUE(sim_->setFault({{"path", "ZUV_DownloadBinaryForMass.do"},
                                {"fault", "throttle"},
                                {"bytes_per_second", 200000},
                                {"times", 1}}));
    click("chooseUpdate");
    click("nextButton");
    ASSERT_TRUE(runUntil([&] { return saw("Kite_StatusUpgradeAvailable"); }, 40));
    record("ready to update", "upgrade-02-ready-to-start");
    // Preparing and writing begin with their status; taken at that moment.
    bool preparing = false;
    QObject::connect(window_.get(), &KiteWindow::statusShown, window_.get(),
                     [&](const QString& key) {
                         if (key != "Kite_StatusUpgrading" || preparing) return;
                         preparing = true;
                         record("preparing and writing", "upgrade-Kite_StatusUpgrading", false);
                     });
    click("startUpdateButton");
    ASSERT_TRUE(runUntil([&] { return buttonState("updateCancelButton") == "on"; }, 60));
    record("downloading", "upgrade-Kite_StatusDownloadingUpdate", false);
    ASSERT_TRUE(runUntil([&] { return window_->upgradeScreen().resultShown(); }, 120));
    EXPECT_TRUE(preparing);
    record("updated", "result-updated");
    click("resultCloseButton");
    runUntil([&] { return nextUsable(); }, 60);
    record("list after the update", "devices-04-after-the-update");

    // The second phone's download is cancelled by the user, then, tried again, refused. The
    // download crawls (minutes for the package), so the Cancel lands in it however slow the run.
    ASSERT_TRUE(sim_->setFault({{"path", "ZUV_DownloadBinaryForMass.do"},
                                {"fault", "throttle"},
                                {"bytes_per_second", 1000},
                                {"times", 1}}));
    selectPhone(first, true);
    statuses_.clear();
    click("chooseUpdate");
    click("nextButton");
    ASSERT_TRUE(runUntil([&] { return saw("Kite_StatusUpgradeAvailable"); }, 40));
    record("ready to update the second phone", "upgrade-02-ready-to-start-second-phone");
    click("startUpdateButton");
    ASSERT_TRUE(runUntil([&] { return buttonState("updateCancelButton") == "on"; }, 60));
    click("updateCancelButton");
    ASSERT_TRUE(runUntil([&] { return window_->upgradeScreen().resultShown(); }, 60));
    EXPECT_EQ(labelText("resultTitle"), strings_.text("Kite_ResultUpdateCancelled"));
    record("update cancelled", "result-cancelled");
    ASSERT_TRUE(sim_->setFault({{"path", "ZUV_DownloadBinaryForMass.do"},
                                {"fault", "status"},
                                {"status", 403},
                                {"times", -1}}));
    click("resultTryAgainButton");
    ASSERT_TRUE(runUntil(
        [&] {
            return window_->upgradeScreen().resultShown() &&
                   labelText("resultTitle") == strings_.text("Kite_ResultUpdateFailed");
        },
        120));
    record("update failed", "result-download-refused");
    click("resultCloseButton");
    runUntil([&] { return nextUsable(); }, 30);
    record("list after the failure", "devices-05-after-the-failure");

    statuses_.clear();
    click("chooseRepair");
    click("nextButton");
    ASSERT_TRUE(runUntil([&] { return saw("Kite_StatusReadyToRepair"); }, 20));
    record("ready to repair", "repair-02-ready-to-start");
    click("repairBackButton");
    runUntil([&] { return nextUsable(); }, 10);
    record("list after Back", "devices-06-back-from-repair");

    const auto expected = expectedButtons();
    ASSERT_EQ(seen_.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(seen_[i].state, expected[i].state);
        for (const auto& [name, state] : expected[i].buttons)
            EXPECT_EQ(seen_[i].buttons[name], state) << name << " when " << expected[i].state;
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, KiteWindowButtons,
                         ::testing::Values(Language{"en", "en_US"}, Language{"de", "de_DE"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brx::kite::ui::test

namespace brx::kite::ui::test {
namespace {

// The close box while the backup before a recovery runs: Kite says what runs and asks. Keeping
// it lets the backup go on; stopping it ends Kite once the transfer has stopped. Either way the
// phone is not erased.
struct CloseDuringBackup {
    const char* name;
    const char* answer;  // the button of popupStopTransferToQuit
    bool quits;
};

void PrintTo(const CloseDuringBackup& c, std::ostream* os) {
    *os << c.name;
}

class KiteWindowCloseDuringBackup : public KiteWindowE2E,
                                    public ::testing::WithParamInterface<CloseDuringBackup> {};

TEST_P(KiteWindowCloseDuringBackup, AsksAndNeverErases) {
    const auto& c = GetParam();
    prefix_ = std::string("close-during-backup-") + c.name;
    start(json::array({demoPhone("p1", kImei)}));
    ASSERT_TRUE(runUntil([&] { return window_->deviceScreen().count() == 1; }, 30));
    answers_["popupStopTransferToQuit"] = c.answer;
    answers_["popupEraseAfterBackup"] = "<escape>";
    bool terminated = false, closed = false;
    QObject::connect(window_.get(), &KiteWindow::terminated, [&] { terminated = true; });
    // The close box once the backup shows its status.
    QObject::connect(window_.get(), &KiteWindow::statusShown, window_.get(),
                     [&](const QString& key) {
                         if (key != "Kite_StatusBackingUp" || closed) return;
                         closed = true;
                         window_->close();
                     });
    click("chooseRepair");
    click("nextButton");
    ASSERT_TRUE(runUntil([&] { return saw("Kite_StatusReadyToRepair"); }, 10));
    click("startRepairButton");
    ASSERT_TRUE(runUntil(
        [&] { return window_->repairScreen().currentView() == ScreenView::GoogleAccountNotice; },
        20));
    click("googleAccountNextButton");
    auto* table = window_->findChild<QTreeWidget*>("backupTable");
    ASSERT_TRUE(runUntil([&] { return table->topLevelItemCount() > 0; }, 30));
    click("backupNextButton");
    ASSERT_TRUE(runUntil(
        [&] {
            return terminated ||
                   std::count(popups_.begin(), popups_.end(), "popupEraseAfterBackup") > 0;
        },
        90));
    ASSERT_TRUE(closed);
    ASSERT_FALSE(popups_.empty());
    EXPECT_EQ(popups_.front(), "popupStopTransferToQuit");
    EXPECT_EQ(terminated, c.quits);
    if (!c.quits) {
        EXPECT_TRUE(window_->isVisible());
        EXPECT_FALSE(saw("Kite_StatusDownloadingRepair"));
    }
    auto state = phones_->phoneState("p1");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value("flashes", -1), 0);
    EXPECT_EQ(state->value("state", ""), "normal");
}

INSTANTIATE_TEST_SUITE_P(Rows, KiteWindowCloseDuringBackup,
                         ::testing::Values(CloseDuringBackup{"KeepBackingUp", "MNU_Cancel", false},
                                           CloseDuringBackup{"StopAndQuit", "MNU_StopAndExit",
                                                             true},
                                           CloseDuringBackup{"Escape", "<escape>", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brx::kite::ui::test
