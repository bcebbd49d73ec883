#pragma once
#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "kite/core/kite_state.h"
#include "kite/core/session_status.h"
#include "kite/core/update_marker.h"
#include "phonedock/phone_dock.h"
#include "platform/clock.h"
#include "platform/notification_center.h"

namespace brx::kite {

// The screens and flow steps that a backup or restore ends in; called on the main thread.
class BackupSteps {
  public:
    virtual ~BackupSteps() = default;
    virtual void repairDeviceUIStatus(const std::string& statusKey) = 0;
    virtual void setProgressValue(double percent) = 0;
    virtual void enableFinishButton() = 0;
    virtual void downloadCanceledUIUpdate() = 0;
    virtual void popupBackupFailWarning() = 0;
    virtual void popupRestoreFailWarning() = 0;
    // The small popup that confirms a cancellation; returns the button's answer (1: confirmed).
    virtual int popupCancelled(const std::string& text) = 0;
    // All screens back to the device list.
    virtual void showDeviceList() = 0;
    // The repair goes on after the backup.
    virtual void repairStep1() = 0;
};

// Backup of a normal phone's data before its repair wipes it, and the restore after the reboot,
// through the connection service. Each runs on a thread of its own that blocks in the service.
class BackupRestore {
  public:
    static constexpr int kBackupListType = 3;

    BackupRestore(KiteState& state, BackupSteps& steps, MainThread& main, dock::PhoneDock& dock,
                  SessionStatus& sessions, UpdateMarker& marker,
                  NotificationCenter& center = NotificationCenter::defaultCenter());
    ~BackupRestore();

    // {"BackupItems": [...], "BackupPath": folder}.
    void repairBackup(const nlohmann::json& request);
    // The folder to restore from, or none to end the repair without a restore.
    void repairRestore(const std::optional<std::string>& folder);
    // Asks the user to confirm, then stops the running backup or restore; its thread ends on its
    // own and reports as a success with what was copied.
    void cancelBackup();
    void cancelRestore();
    void resetSessionWhenCancelRestore();
    void deleteBackupDataAtPath(const std::string& path);
    bool checkForShowViewsOfRestore() const { return isNeedRestore_; }
    void setNeedRestore(bool on) { isNeedRestore_ = on; }
    // The location of the phone under backup or restore; empty when none runs.
    std::string bnrLocationId() const;
    std::optional<std::string> pendingBackup(const std::string& model,
                                             const std::string& imei) const;
    bool hasPendingBackups() const;
    // Deletes every backup made since launch that no restore has consumed.
    void deleteAllPendingBackups();
    // Waits for the backup or restore thread to end (not on the main thread).
    void waitForThreadEnd();

    // "<base>/yyyyMMdd'T'HHmmss" of the local time, created; none when it cannot be created.
    static std::optional<std::string> createBackupPath(const std::string& baseFolder, double now);

  private:
    void runBackup(nlohmann::json request);
    void runRestore(std::optional<std::string> folder);
    void onProgress(const Notification& n, bool restore);
    void onResult(const Notification& n, bool restore);
    void subscribe(bool restore);
    void unsubscribe();
    void didFinishBackupSuccess(const std::string& path);
    void didFinishBackupFail();
    // `folder`: the backup that was restored.
    void didFinishRestoreSuccess(const std::string& folder);
    void didFinishRestoreFail();
    void setBnrLocation(const std::string& location);
    void startThread(std::function<void()> body);
    bool phoneConnected() const { return !state_.runDevice().locationId.empty(); }
    static std::string pendingKey(const std::string& model, const std::string& imei);

    KiteState& state_;
    BackupSteps& steps_;
    MainThread& main_;
    dock::PhoneDock& dock_;
    SessionStatus& sessions_;
    UpdateMarker& marker_;
    NotificationCenter& center_;

    std::thread thread_;  // threadFirmUpgrade
    mutable std::mutex lock_;
    std::string bnrLocationId_;
    std::map<std::string, std::string> pendingBackup_;
    std::vector<NotificationCenter::ObserverId> observers_;
    std::atomic<int> itemNum_{0}, finishedNum_{0}, completedNum_{0};
    std::atomic<bool> isNeedRestore_{false};
};

}  // namespace brx::kite
