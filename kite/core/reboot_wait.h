#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/registry/kite_device_manager.h"
#include "kite/core/firmware_cache.h"
#include "kite/core/kite_state.h"
#include "kite/core/log_report.h"
#include "kite/core/session_status.h"
#include "platform/clock.h"

namespace brx::kite {

// The flow steps and screens that the watchdog and the reboot wait end in. Called on the main
// thread.
class RebootSteps {
  public:
    virtual ~RebootSteps() = default;
    virtual void downloadCanceledUIUpdate() = 0;
    virtual void unexpectedErrorAlert(int code) = 0;
    // Tells the upgrade and the repair screen that the phone at the location is gone.
    virtual void disconnectedDevice(const std::string& locationId) = 0;
    virtual void removeDeviceListEntry(const std::string& locationId) = 0;
    // Restores from the backup folder, or ends the repair without a restore (none).
    virtual void repairRestore(const std::optional<std::string>& backupPath) = 0;
    virtual void setupPhoneDock() = 0;
    virtual void upgradeCompletedUITimeout() = 0;
    // True when the repair took a backup that the restore after the reboot brings back.
    virtual bool checkForShowViewsOfRestore() = 0;
    // The phone updated at the location was not seen again within the reboot wait.
    virtual void upgradePhoneNotBack(const std::string& locationId) = 0;
};

// The connection service's recorded backups of a phone: dictionaries with "BackupPath" and
// "BackupDate".
using BackupListSource = std::function<nlohmann::json(const std::string& locationId)>;

// The timers that guard flashing and the phone's reboot, and the recognition of the phone when
// it comes back.
class RebootWait {
  public:
    static constexpr double kFlashingWatchdog = 360.0;
    static constexpr double kRebootWaitWithRestore = 3600.0;
    static constexpr double kRebootWait = 1200.0;
    static constexpr double kUpgradeCompletion = 60.0;
    static constexpr double kPhoneDockRestartDelay = 3.0;

    RebootWait(KiteState& state, RebootSteps& steps, MainThread& main, DeviceManager& registry,
               FirmwareCache& cache, LogReport& report, SessionStatus& sessions,
               BackupListSource backups);
    ~RebootWait();

    // The flashing watchdog: no flashing progress for 360 s ends the run.
    void startCheckDeviceDownloadtimer();
    void cleanCheckDeviceDownloadTimer();
    bool watchdogRunning() const { return watchdog_ != 0; }

    // After a repair's flash: waits 3600 s when a restore will be offered, else 1200 s.
    void startRebootWait(bool restoreViews, bool phoneDockStopped);
    bool rebootWaitRunning() const { return rebootTimer_ != 0; }
    void stopRebootWait() { cancel(rebootTimer_); }
    void rebootWaitTimeout();

    // After an upgrade's flash: the screens return to idle after 60 s.
    void startCompletedStatusTimer();
    void cleanCompletedStatusTimer();

    // After an upgrade's flash: the phone (location, model, IMEI) is awaited for kRebootWait;
    // when it is not seen again in that time the user is told. Independent of the repair's wait
    // and of the run device, so choosing another phone meanwhile does not end it.
    void startUpgradeRebootWait(const std::string& locationId, const std::string& model,
                                const std::string& imei);
    bool upgradeRebootWaitRunning() const { return upgradeTimer_ != 0; }
    // A phone connected ("MN", "IMEI") at the location: the awaited one ends the wait. True when
    // it did.
    bool upgradePhoneSeen(const std::string& locationId, const nlohmann::json& deviceInfo);
    void stopUpgradeRebootWait() { cancel(upgradeTimer_); }

    // The returning phone ("MN", "IMEI", "HIDVER"), on the main thread.
    void checkReconnectAfterReboot(const nlohmann::json& deviceInfo);
    // True when the phone's restore is pending and the service lists a backup for it.
    bool checkShowAlmostDoneViewAfterTimeOut(const std::string& model, const std::string& imei,
                                             const std::string& locationId);
    // The newest backup path of the phone at the location, by "BackupDate".
    std::optional<std::string> newestBackupPath(const std::string& locationId);

  private:
    void watchdogExpired();
    void cancel(MainThread::TimerId& timer);

    KiteState& state_;
    RebootSteps& steps_;
    MainThread& main_;
    DeviceManager& registry_;
    FirmwareCache& cache_;
    LogReport& report_;
    SessionStatus& sessions_;
    BackupListSource backups_;
    MainThread::TimerId watchdog_ = 0, rebootTimer_ = 0, completedTimer_ = 0, dockTimer_ = 0;
    MainThread::TimerId upgradeTimer_ = 0;
    std::string awaitedLocation_, awaitedModel_, awaitedImei_;  // the updated phone
};

// A registry marker text read as a flag: "YES", "true", "1" and the like.
bool markerIsSet(const std::string& text);

}  // namespace brx::kite
