#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/registry/kite_device_manager.h"
#include "common/settings/global_settings.h"
#include "kite/core/backup_choice.h"
#include "kite/core/backup_restore.h"
#include "kite/core/connection_handler.h"
#include "kite/core/connection_registry.h"
#include "kite/core/device_list.h"
#include "kite/core/event_dispatch.h"
#include "kite/core/fail_log.h"
#include "kite/core/firmware_cache.h"
#include "kite/core/inform_query.h"
#include "kite/core/kite_screens.h"
#include "kite/core/kite_state.h"
#include "kite/core/log_report.h"
#include "kite/core/phase_times.h"
#include "kite/core/reboot_wait.h"
#include "kite/core/repair_flow.h"
#include "kite/core/session_status.h"
#include "kite/core/update_marker.h"
#include "kite/core/upgrade_flow.h"
#include "phonedock/phone_dock.h"
#include "platform/clock.h"
#include "platform/connection_lock.h"
#include "platform/desktop_bus.h"
#include "platform/main_calls.h"
#include "platform/notification_center.h"
#include "platform/worker_threads.h"
#include "vela/common/plugin_host.h"

namespace brx::kite {

// What Kite takes from outside: the platform, the services and the plugins. Tests build it over
// scratch folders, simulators and virtual time; the window and kitectl over the real ones.
struct KiteEnvironment {
    const KiteGlobalSettings* settings = nullptr;
    DeviceManager* registry = nullptr;
    dock::PhoneDock* dock = nullptr;
    MainThread* main = nullptr;
    // Waits of worker threads for plugin answers (30 rounds of 1 s and the like). Real time when
    // the answers come from real plugins; virtual time to run a time-out in a test.
    Clock* pollClock = nullptr;
    KiteScreens* screens = nullptr;
    NotificationCenter* center = nullptr;  // the process's centre (the dock posts there)
    ServerPlugin server;
    DevicePlugin device;
    // Reachability of the maker's web host; false shows the no-internet popup.
    std::function<bool()> internetReachable;
    // Free bytes on the computer's volume for downloads.
    std::function<std::uint64_t()> freeDiskSpace;
    // Backups go into timestamped folders below this one.
    std::string backupBaseFolder;
    std::string kiteVersion, wrenVersion;
    std::optional<std::string> driverVersion;
    // The desktop-bus registration ("AppRegister" at start, "ShouldExit" when quitting); none
    // without a session bus.
    DesktopRegistration* desktop = nullptr;
    // Where running programs are looked up (competing products).
    std::string procRoot = "/proc";
    // The pauses before a broken-off download is started again are
    // UpgradeFlow::kDownloadRetryPause times this (kitectl's --retry-pause-scale; tests shorten
    // them with it).
    double downloadRetryPauseScale = 1.0;
};

// The plugins keep their callback as long as their work runs; this relay forwards to the
// delegate's event handler until the delegate detaches it on its way out. Events of different
// plugin threads pass side by side: one whose step waits for the main thread (a flash's failure,
// while its popup is open) must not hold up the others (a phone's checks, the server's answers,
// which have their own time limits). Detaching waits until no event is being handled.
class CallbackRelay final : public VelaPluginCallback {
  public:
    explicit CallbackRelay(VelaPluginCallback* target) : target_(target) {}
    void VelaPluginEvent(const void* sender, std::int32_t tag, const nlohmann::json& value1,
                         const nlohmann::json& value2) override {
        std::shared_lock<std::shared_mutex> guard(lock_);
        if (target_) target_->VelaPluginEvent(sender, tag, value1, value2);
    }
    void detach() {
        std::unique_lock<std::shared_mutex> guard(lock_);
        target_ = nullptr;
    }

  private:
    std::shared_mutex lock_;
    VelaPluginCallback* target_;
};

// Kite's application delegate without widgets: it owns the flows and their shared state, wires
// the plugins' events and the connection service's reports to them, and answers the screens'
// buttons. Every public call except the plugin and service callbacks runs on the main thread.
class KiteDelegate final : private KiteFlowSteps,
                           private RebootSteps,
                           private BackupSteps,
                           private ConnectionSteps {
  public:
    explicit KiteDelegate(KiteEnvironment env);
    ~KiteDelegate() override;
    KiteDelegate(const KiteDelegate&) = delete;
    KiteDelegate& operator=(const KiteDelegate&) = delete;

    // The launch steps: the version line, the refusal to run beside the maker's other desktop
    // products, the connection lock, the connection service. False when Kite ended instead.
    bool applicationDidFinishLaunching();
    bool holdsConnectionLock() const { return conLock_.held(); }

    // Starts the connection service and takes its reports.
    void setupPhoneDock() override;
    void freePhoneDock();
    bool phoneDockRunning() const { return dockRunning_; }

    // --- the screens' buttons ---
    // The device list: the phone chosen for an upgrade (true) or a repair (false).
    void chooseDevice(const std::string& locationId, bool upgrade);
    void didClickStartUpdateButton();
    void didClickStartRepairButton();
    void didClickStartRepairAgain();
    // The cancel button of the running screen: stops the web download, backup or restore.
    void didClickCancelButton();
    void didClickFinishButton();
    // The Google-account notice's next button goes on to the backup choice.
    void didClickNextOnGoogleAccountNotice();
    // The backup choice: 0 back up the items first, 1 skip the backup, other: cancel.
    void repairContinue(int choice, const nlohmann::json& items = nlohmann::json::array());
    void didClickNextButtonOnWaitingDeviceRebootView();
    void didClickNextButtonOnAlmostDoneView();
    // The buttons of the upgrade's result view.
    void didClickResultAction(RunAction action);
    // Quitting: true when Kite ends now; false when it stays (refused, or until log uploads
    // have answered).
    bool applicationShouldTerminate();
    bool canTerminate();

    // --- what the flows share ---
    KiteState& state() { return state_; }
    const KiteGlobalSettings& settings() const { return *env_.settings; }
    DeviceManager& registry() { return *env_.registry; }
    dock::PhoneDock& dock() { return *env_.dock; }
    MainThread& main() { return *env_.main; }
    Clock& pollClock() { return *env_.pollClock; }
    KiteScreens& screens() { return *env_.screens; }
    NotificationCenter& center() { return *env_.center; }
    const ServerPlugin& serverPlugin() const { return env_.server; }
    const DevicePlugin& devicePlugin() const { return env_.device; }
    double downloadRetryPauseScale() const { return env_.downloadRetryPauseScale; }
    VelaCallbackRef callback() const { return relay_; }
    FirmwareCache& cache() { return cache_; }
    PhaseTimes& times() { return times_; }
    LogReport& report() { return report_; }
    SessionStatus& sessions() { return sessions_; }
    UpdateMarker& marker() { return marker_; }
    RebootWait& reboot() { return reboot_; }
    BackupRestore& backup() { return bnr_; }
    InformQuery& inform() { return inform_; }
    DeviceList& devices() { return devices_; }
    UpgradeFlow& upgrade() { return upgrade_; }
    RepairFlow& repair() { return repair_; }
    BackupChoice& backupChoice() { return backupChoice_; }
    std::uint64_t freeDiskSpace() const { return env_.freeDiskSpace ? env_.freeDiskSpace() : 0; }
    const std::string& backupBaseFolder() const { return env_.backupBaseFolder; }

    int currentPage() const { return currentPage_; }
    // Makes the upgrade (1) or repair (2) screen current unless a flow runs.
    void upgradeAssistant();
    void repairAssistant();
    bool isActiveView() override { return isActiveView_; }

    // The end of an upgrade run: its result view on the upgrade screen, which stays until the
    // user picks one of its buttons. Repair runs keep their own ends.
    void showUpgradeResult(const RunResult& result);
    // The result of an upgrade that failed with the code (the codes of `flowFailed`).
    static RunResult upgradeFailure(int code);
    static RunResult upgradeCancelled();
    static RunResult upgradeSucceeded();
    // The update was written but the phone was not seen again within the reboot wait.
    static RunResult upgradePhoneNotBack();
    // The phone was unplugged before anything was written (the download or its preparation).
    static RunResult upgradeDisconnected();
    // A recovery of a phone in download mode that failed with the code before anything was
    // written (download, preparation, the start of writing).
    // `inDownloadMode`: the phone was in download mode before the recovery (else it was running
    // and still holds its data).
    static RunResult repairFailure(int code, bool inDownloadMode = true);
    // The step of the run that is under way; the progress view marks it.
    void runStep(RunStep step) override;
    RunStep currentStep() const { return step_; }
    // The user cancelled the run: the failure that the cancel causes is shown as a cancel.
    bool cancelRequested() const { return cancelRequested_; }
    void clearCancelRequest() { cancelRequested_ = false; }

    // The phone's lock across processes, taken before a run first changes the phone and held
    // until the run ends (back on the list, or Kite's end): a second program on the same phone
    // (another Kite, kitectl) is refused with `popupPhoneInUse` before it touches the phone. A
    // lock of a process that died is free again. True when this run holds it.
    bool holdPhone(const UIDeviceInfo& device);
    void releasePhone();
    bool holdsPhone(const std::string& locationId) const {
        return phoneLock_ && phoneLockLocation_ == locationId;
    }

    // Sends the result report of the run.
    void sendLog(const std::string& resultCode);
    LogRun logRun(const UIDeviceInfo& device) const;

    // The common end of every flow.
    void downloadCanceledUIUpdate() override;
    void unexpectedErrorAlert(int code) override;
    void didClickCancelButtonToReturn() override;
    bool isInternetAvaiable() override;
    // Removes the phone from the lists after a failed flash or a vanished repair device.
    void notifyDeviceDownloadError(bool repair);
    void cancelBinaryWebDownload();
    // A popup on the main thread, from any thread.
    int popup(const Popup& popup);
    void status(const std::string& key, bool forRepair);
    // Work of the flows off the main thread (web download start, factory download): one step at
    // a time, in order, each after the one before; never waited for on the main thread; the
    // delegate's end waits for them.
    void startFlowThread(std::function<void()> body);

  private:
    // KiteFlowSteps (plugin events on the main thread).
    void decryptFirmwareFileCanceld() override;
    void unzipFirmwareFileCanceld() override;
    void modeCheangeCanceled() override;
    void velaInitCanceled() override;
    void binaryWebDownCompleted(const std::string& filePath) override;
    void downloadBinaryCanceled() override;
    void webDownloadFailed(int code) override;
    void resendWebDownloadCancel() override;
    void upgradeDeviceUICompleted() override;
    void repairDeviceUICompleted() override;
    void upgradeDeviceUIError() override;
    void repairDeviceUIError() override;
    void resetUpgradeDeviceForceCloseErrorForCheck() override;
    void disconnectUIForDeviceDownloadingTime() override;
    bool checkForShowViewsOfRestore() override;
    void showWaitingDeviceRebootView(const std::string& phoneName) override;
    bool isUpdateToNOS() override;
    void showMtpModePopup(bool newerOs) override;
    void setProgressValue(double percent) override;
    void setCancelButtonEnable(bool enabled) override;
    void restartFlashingWatchdog() override;
    void terminateApplication() override;
    // RebootSteps.
    void disconnectedDevice(const std::string& locationId) override;
    void removeDeviceListEntry(const std::string& locationId) override;
    void repairRestore(const std::optional<std::string>& backupPath) override;
    void upgradeCompletedUITimeout() override;
    void upgradePhoneNotBack(const std::string& locationId) override;
    // BackupSteps.
    void repairDeviceUIStatus(const std::string& statusKey) override;
    void enableFinishButton() override;
    void popupBackupFailWarning() override;
    void popupRestoreFailWarning() override;
    int popupCancelled(const std::string& text) override;
    void showDeviceList() override;
    void repairStep1() override;
    int ask(const Popup& popup) override;
    void continueAfterBackup(const nlohmann::json& items) override;
    void retryBackup(const nlohmann::json& items) override;
    void cancelRepair() override;
    void terminateAfterTransfer() override;
    // ConnectionSteps.
    std::optional<std::string> rootingCheckForEMDevice(const std::string& locationId) override;
    bool addDeviceItem(const nlohmann::json& entry) override;
    void removeDeviceItemWithLocationId(const std::string& locationId) override;
    void connectedDevice(const nlohmann::json& entry) override;
    void connectedEmDevice(const nlohmann::json& entry) override;
    void loadDeviceList(bool repairScreen) override;
    void closeAllPopupForDisconnect() override;
    void popupDeviceLockedWarning() override;
    void connectUIForDeviceDownloadingTime() override;
    void sendParamToAlmostDoneView(const nlohmann::json& deviceInfo) override;
    void setUpgradeDeviceForceCloseErrorForCheck() override;

    void onChangeVelaRequest();
    void terminateNow();

    KiteEnvironment env_;
    KiteState state_;
    FirmwareCache cache_;
    PhaseTimes times_;
    FailLog failLog_;
    LogReport report_;
    SessionStatus sessions_;
    UpdateMarker marker_;
    EventDispatch dispatch_;
    std::shared_ptr<CallbackRelay> relay_;
    RebootWait reboot_;
    BackupRestore bnr_;
    ConnectionRegistry records_;
    SupportCheck support_;
    ConnectionHandler connections_;
    InformQuery inform_;
    DeviceList devices_;
    UpgradeFlow upgrade_;
    RepairFlow repair_;
    BackupChoice backupChoice_;

    ConnectionLock conLock_;
    MainCalls askCalls_;  // the flow thread's questions to the user
    // Read by the connection handling on the service's thread.
    std::atomic<int> currentPage_{0};
    std::atomic<bool> isActiveView_{false};
    bool dockRunning_ = false;
    bool lastUpdate_ = false;
    RunStep step_ = RunStep::None;
    bool erasedMarked_ = false;  // this repair's write is recorded in the phone's session
    bool cancelRequested_ = false;
    bool lastResultRepair_ = false;  // the result view shown is a recovery's
    std::unique_ptr<FileLock> phoneLock_;
    std::string phoneLockLocation_;
    SerialWorker flowThread_;  // threadFirmUpgrade
    NotificationCenter::ObserverId changeVelaObserver_ = 0;
    bool terminated_ = false;
};

}  // namespace brx::kite
