#pragma once
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <vector>

#include "kite/core/kite_screens.h"
#include "kite/l10n/kite_strings.h"

class QStackedWidget;

namespace brx::kite {
class KiteDelegate;
}

namespace brx::kite::ui {

class DeviceScreen;
class UpgradeScreen;
class RepairScreen;
class BackupScreen;
class PopupDialog;

// Kite's one window: its content area holds the device list, the upgrade, the repair or the
// backup choice. It draws what the flows show and forwards the clicks to the delegate; every
// call arrives on the GUI thread.
class KiteWindow final : public QMainWindow, public KiteScreens {
    Q_OBJECT
  public:
    explicit KiteWindow(const KiteStrings& strings, QWidget* parent = nullptr);
    ~KiteWindow() override;

    void setDelegate(KiteDelegate* delegate);
    Screen currentScreen() const { return screen_; }
    DeviceScreen& deviceScreen() { return *devices_; }
    UpgradeScreen& upgradeScreen() { return *upgrade_; }
    RepairScreen& repairScreen() { return *repair_; }
    BackupScreen& backupScreen() { return *backup_; }

    // KiteScreens.
    bool addDeviceItem(const nlohmann::json& entry) override;
    void removeDeviceItemWithLocationId(const std::string& locationId) override;
    void connectedDevice(const nlohmann::json& entry, bool repairDevice) override;
    void disconnectedDevice(const std::string& locationId) override;
    void disconnectedDeviceForUpgrading(const std::string& locationId) override;
    void disconnectUIForDeviceDownloadingTime() override;
    void connectUIForDeviceDownloadingTime() override;
    void showScreen(Screen screen) override;
    void showView(ScreenView view, const std::string& phoneName) override;
    void updateTextForGoogleAccountNotice(const std::string& platformVersion) override;
    void sendParamToAlmostDoneView(const nlohmann::json& deviceInfo) override;
    void showBackupChoice(const std::string& locationId) override;
    void updateInfoText(const std::string& statusKey, bool forRepair) override;
    void setProgressValue(double percent) override;
    void setCancelButtonEnable(bool enabled) override;
    void setFinishButtonEnable(bool enabled) override;
    void setNextButtonEnable(bool enabled) override;
    void downloadCanceledUIUpdate() override;
    void flowFailed(int code, const std::string& name) override;
    void showRunStep(RunStep step) override;
    void showResult(const RunResult& result) override;
    int popup(const Popup& popup) override;
    void closeAllPopupForDisconnect() override;
    void terminate() override;
    // The session ends the program (SIGTERM at logout, SIGHUP, SIGINT): every open question
    // takes its safe answer, a question asked from now on gets it without being shown, and the
    // event loop ends, also from inside a modal question. Nothing is erased or deleted on the
    // way; a backup not yet restored is offered again at the next start.
    void endForSignal();
    bool ending() const { return ending_; }

  signals:
    // For observers (tests, accessibility): what the window shows as it changes.
    void screenShown(int screen);
    void statusShown(const QString& key);
    void progressShown(double percent);
    void resultShown(int outcome);
    void popupOpened(QDialog* dialog);
    void terminated();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void refreshChosenPhone();

    const KiteStrings& strings_;
    KiteDelegate* delegate_ = nullptr;
    QStackedWidget* stack_;
    DeviceScreen* devices_;
    UpgradeScreen* upgrade_;
    RepairScreen* repair_;
    BackupScreen* backup_;
    Screen screen_ = Screen::DeviceList;
    std::vector<QPointer<PopupDialog>> open_;
    bool terminating_ = false;
    bool ending_ = false;
};

}  // namespace brx::kite::ui
