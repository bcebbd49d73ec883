#include "kite/ui/kite_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QStackedWidget>

#include "kite/core/device_list.h"
#include "kite/core/kite_delegate.h"
#include "kite/ui/backup_screen.h"
#include "kite/ui/device_screen.h"
#include "kite/ui/popup_dialog.h"
#include "kite/ui/repair_screen.h"
#include "kite/ui/status_pictures.h"
#include "kite/ui/upgrade_screen.h"
#include "kite/ui/widgets.h"
#include "platform/log.h"

// The pictures are compiled into the static library: registered once before the first window.
static void loadPictures() { Q_INIT_RESOURCE(kite_ui); }

namespace brx::kite::ui {

KiteWindow::KiteWindow(const KiteStrings& strings, QWidget* parent)
    : QMainWindow(parent), strings_(strings) {
    loadPictures();
    setObjectName("kiteWindow");
    setWindowTitle(qs(strings.text("Kite_AppTitle")));
    setWindowIcon(QIcon(picture("kite", 256, 1.0)));
    stack_ = new QStackedWidget(this);
    devices_ = new DeviceScreen(strings, stack_);
    upgrade_ = new UpgradeScreen(strings, stack_);
    repair_ = new RepairScreen(strings, stack_);
    backup_ = new BackupScreen(strings, stack_);
    for (QWidget* w : {static_cast<QWidget*>(devices_), static_cast<QWidget*>(upgrade_),
                       static_cast<QWidget*>(repair_), static_cast<QWidget*>(backup_)})
        stack_->addWidget(w);
    setCentralWidget(stack_);
    resize(720, 520);
    setMinimumSize(560, 420);

    // The clicks, forwarded to the delegate.
    auto with = [this](auto f) {
        return [this, f](auto&&... args) {
            if (delegate_) f(*delegate_, args...);
        };
    };
    connect(devices_, &DeviceScreen::chosen, this,
            with([this](KiteDelegate& d, const std::string& loc, bool upgrade) {
                devices_->showChecking();
                upgrade_->reset();
                repair_->reset();
                d.chooseDevice(loc, upgrade);
                // The phone may have gone meanwhile: the list comes back.
                if (screen_ == Screen::DeviceList) devices_->showList();
                refreshChosenPhone();
            }));
    connect(upgrade_, &UpgradeScreen::startClicked, this,
            with([](KiteDelegate& d) { d.didClickStartUpdateButton(); }));
    connect(upgrade_, &UpgradeScreen::backClicked, this,
            with([](KiteDelegate& d) { d.didClickCancelButtonToReturn(); }));
    connect(upgrade_, &UpgradeScreen::cancelClicked, this,
            with([](KiteDelegate& d) { d.didClickCancelButton(); }));
    connect(upgrade_, &UpgradeScreen::finishClicked, this,
            with([](KiteDelegate& d) { d.didClickFinishButton(); }));
    connect(upgrade_, &UpgradeScreen::resultAction, this,
            with([](KiteDelegate& d, RunAction action) { d.didClickResultAction(action); }));
    connect(repair_, &RepairScreen::startClicked, this,
            with([](KiteDelegate& d) { d.didClickStartRepairButton(); }));
    connect(repair_, &RepairScreen::backClicked, this,
            with([](KiteDelegate& d) { d.didClickCancelButtonToReturn(); }));
    connect(repair_, &RepairScreen::cancelClicked, this,
            with([](KiteDelegate& d) { d.didClickCancelButton(); }));
    connect(repair_, &RepairScreen::finishClicked, this,
            with([](KiteDelegate& d) { d.didClickFinishButton(); }));
    connect(repair_, &RepairScreen::noticeNextClicked, this,
            with([](KiteDelegate& d) { d.didClickNextOnGoogleAccountNotice(); }));
    connect(repair_, &RepairScreen::waitingNextClicked, this,
            with([](KiteDelegate& d) { d.didClickNextButtonOnWaitingDeviceRebootView(); }));
    connect(repair_, &RepairScreen::almostDoneNextClicked, this,
            with([](KiteDelegate& d) { d.didClickNextButtonOnAlmostDoneView(); }));
    connect(backup_, &BackupScreen::backClicked, this,
            with([](KiteDelegate& d) { d.backupChoice().back(); }));
    connect(backup_, &BackupScreen::skipClicked, this,
            with([](KiteDelegate& d) { d.backupChoice().skip(); }));
    connect(backup_, &BackupScreen::nextClicked, this,
            with([](KiteDelegate& d, const nlohmann::json& items) { d.backupChoice().next(items); }));
}

KiteWindow::~KiteWindow() = default;

void KiteWindow::setDelegate(KiteDelegate* delegate) { delegate_ = delegate; }

// The chosen phone's name and software on the option screens.
void KiteWindow::refreshChosenPhone() {
    if (!delegate_ || !delegate_->state().hasRunDevice()) return;
    const auto run = delegate_->state().runDevice();
    upgrade_->setPhone(qs(phoneName(run)), qs(run.version), qs(run.latestVersion));
    repair_->setPhone(qs(phoneName(run)), run.isEmDevice);
}

bool KiteWindow::addDeviceItem(const nlohmann::json& entry) { return devices_->addItem(entry); }

void KiteWindow::removeDeviceItemWithLocationId(const std::string& loc) { devices_->removeItem(loc); }

void KiteWindow::connectedDevice(const nlohmann::json& entry, bool repairDevice) {
    devices_->markConnected(entry, repairDevice);
}

void KiteWindow::disconnectedDevice(const std::string& loc) { devices_->removeItem(loc); }

void KiteWindow::disconnectedDeviceForUpgrading(const std::string& loc) { devices_->markRebooting(loc); }

void KiteWindow::disconnectUIForDeviceDownloadingTime() { devices_->setChoiceEnabled(false); }

void KiteWindow::connectUIForDeviceDownloadingTime() { devices_->setChoiceEnabled(true); }

void KiteWindow::showScreen(Screen screen) {
    switch (screen) {
        case Screen::DeviceList:
            // Back to the list: the option screens are emptied.
            upgrade_->reset();
            repair_->reset();
            devices_->showList();
            stack_->setCurrentWidget(devices_);
            break;
        case Screen::Upgrade: stack_->setCurrentWidget(upgrade_); break;
        case Screen::Repair: stack_->setCurrentWidget(repair_); break;
        case Screen::BackupChoice: stack_->setCurrentWidget(backup_); break;
    }
    screen_ = screen;
    refreshChosenPhone();
    emit screenShown(static_cast<int>(screen));
}

void KiteWindow::showView(ScreenView view, const std::string& phoneName) {
    switch (view) {
        case ScreenView::ReadyToStartUpdate: upgrade_->showReady(); break;
        case ScreenView::Update: upgrade_->showUpdate(); break;
        default:
            repair_->showView(view, qs(phoneName));
            if (screen_ != Screen::Repair) {
                stack_->setCurrentWidget(repair_);
                screen_ = Screen::Repair;
            }
            break;
    }
    refreshChosenPhone();
}

void KiteWindow::updateTextForGoogleAccountNotice(const std::string& version) {
    repair_->setPlatformVersion(qs(version));
}

void KiteWindow::sendParamToAlmostDoneView(const nlohmann::json&) { repair_->phoneBack(); }

void KiteWindow::showBackupChoice(const std::string& locationId) {
    backup_->showLoading(locationId);
    stack_->setCurrentWidget(backup_);
    screen_ = Screen::BackupChoice;
    if (!delegate_) return;
    QPointer<BackupScreen> screen(backup_);
    delegate_->backupChoice().offered(locationId, [screen, locationId](auto groups) {
        if (screen && screen->locationId() == locationId) screen->setGroups(groups);
    });
}

void KiteWindow::updateInfoText(const std::string& key, bool forRepair) {
    if (forRepair)
        repair_->setStatus(key);
    else
        upgrade_->setStatus(key);
    refreshChosenPhone();
    emit statusShown(qs(key));
}

void KiteWindow::setProgressValue(double percent) {
    upgrade_->setProgress(percent);
    repair_->setProgress(percent);
    emit progressShown(percent);
}

void KiteWindow::setCancelButtonEnable(bool enabled) {
    upgrade_->setCancelEnabled(enabled);
    repair_->setCancelEnabled(enabled);
}

void KiteWindow::setFinishButtonEnable(bool enabled) {
    upgrade_->setFinishEnabled(enabled);
    repair_->setFinishEnabled(enabled);
}

void KiteWindow::setNextButtonEnable(bool enabled) { devices_->setNextEnabled(enabled); }

void KiteWindow::downloadCanceledUIUpdate() {
    upgrade_->leaveRunningLook();
    repair_->leaveRunningLook();
}

void KiteWindow::flowFailed(int code, const std::string& name) {
    upgrade_->showFailure(code, name);
    repair_->showFailure(code, name);
}

void KiteWindow::showRunStep(RunStep step) {
    upgrade_->showRunStep(step);
}

void KiteWindow::showResult(const RunResult& result) {
    // One result view for both kinds of run: a recovery that ended before anything was
    // written shows it too (its texts say so), on the upgrade screen's views.
    if (screen_ != Screen::Upgrade) {
        stack_->setCurrentWidget(upgrade_);
        screen_ = Screen::Upgrade;
    }
    upgrade_->showResult(result);
    refreshChosenPhone();
    emit resultShown(static_cast<int>(result.outcome));
}

int KiteWindow::popup(const Popup& p) {
    if (ending_) {
        logf("popup %s answered %d: Kite is ending", p.id.c_str(), p.safeAnswer);
        return p.safeAnswer;
    }
    // A popup over a hidden window would be lost: show the window first.
    if (!isVisible()) show();
    PopupDialog dialog(p, strings_, this);
    open_.emplace_back(&dialog);
    emit popupOpened(&dialog);
    const int answer = dialog.exec();
    std::erase_if(open_, [&](const QPointer<PopupDialog>& d) { return !d || d == &dialog; });
    return answer;
}

void KiteWindow::closeAllPopupForDisconnect() {
    // Newest first, so that nested modal loops unwind in order.
    // Each answers its safe answer. The messages about the disconnection itself stay until read.
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
        if (!*it) continue;
        const auto& id = (*it)->popupId();
        if (id == "popupBackupDisconnected" || id == "popupRestoreDisconnected") continue;
        (*it)->dismiss();
    }
}

void KiteWindow::terminate() {
    terminating_ = true;
    emit terminated();
    // Out of any modal loop first, then the application ends.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void KiteWindow::endForSignal() {
    if (ending_) return;
    ending_ = true;
    terminating_ = true;
    // Newest first, so that nested modal loops unwind in order; each takes its safe answer.
    for (auto it = open_.rbegin(); it != open_.rend(); ++it)
        if (*it) (*it)->dismiss();
    // Once the questions have returned, the event loop ends; exit() ends any modal loop still
    // open too, where a dismissed question's answer is already its safe one.
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void KiteWindow::closeEvent(QCloseEvent* event) {
    if (terminating_ || !delegate_) {
        event->accept();
        return;
    }
    // Kite's quit rules: refused while a phone is written, asked while a backup or restore runs,
    // postponed until reports are sent.
    if (delegate_->applicationShouldTerminate()) {
        event->accept();
        return;
    }
    event->ignore();
    // Reports still on their way to the server: the window goes now and Kite ends when the
    // server has answered them (or their time-out has passed), so the user is not left with a
    // window that ignores its close box.
    if (delegate_->state().exitAfterLogUpload) {
        logLine("the window closes; Kite ends once the reports are answered");
        hide();
    }
}

}  // namespace brx::kite::ui
