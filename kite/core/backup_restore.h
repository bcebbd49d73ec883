#pragma once
#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kite/core/kite_screens.h"
#include "kite/core/kite_state.h"
#include "kite/core/session_status.h"
#include "kite/core/update_marker.h"
#include "phonedock/phone_dock.h"
#include "platform/clock.h"
#include "platform/main_calls.h"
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
    // The repair goes on to the erase and the flash (the user has agreed to the erase).
    virtual void repairStep1() = 0;
    // Any other popup; returns the answer.
    virtual int ask(const Popup& popup) = 0;
    virtual void setCancelButtonEnable(bool enabled) = 0;
    // A complete backup of the items (content names): the user is asked before the erase.
    virtual void continueAfterBackup(const nlohmann::json& items) = 0;
    // The backup is made again with the same items into a new folder.
    virtual void retryBackup(const nlohmann::json& items) = 0;
    // The repair ends before anything was erased: the screens leave the running look and return
    // to the device list.
    virtual void cancelRepair() = 0;
    // Kite quits now that the stopped backup or restore has ended.
    virtual void terminateAfterTransfer() = 0;
};

// What a backup came to: complete only when the service copied every chosen item.
struct BackupOutcome {
    std::string path;
    nlohmann::json items = nlohmann::json::array();  // the chosen content names
    std::vector<std::string> failedItems;  // chosen items that did not complete
    bool serviceDone = false;              // backupStart's answer
    bool error = false;                    // the service threw
    bool cancelled = false;                // the user stopped it
    bool unplugged = false;                // the phone went away
    // The disk can't take the backup (nothing was copied): what it needs and what is free.
    std::uint64_t neededBytes = 0, freeBytes = 0;
    bool complete() const {
        return serviceDone && !error && !cancelled && !unplugged && failedItems.empty();
    }
};

// The title keys of content names, joined with ", " (the popups show them in words).
std::string categoryTitles(const std::vector<std::string>& contentNames);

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
    // own. A stopped backup ends the repair before the erase; a stopped restore keeps the backup.
    void cancelBackup();
    void cancelRestore();
    // The phone under backup or restore went away: the transfer is stopped and the user told at
    // once (the phone untouched, or the backup kept); the thread's end only tidies up.
    void phoneGone(const std::string& locationId);
    // Kite is quitting: the transfer is stopped and Kite ends when its thread has ended.
    void stopForQuit();
    // Kite ends without waiting for the transfer's end on the main thread: the transfer is
    // stopped, and its thread no longer waits for the main thread (its last steps are dropped; an
    // unfinished backup folder stays on disk, listed as unfinished).
    void endWaits();
    bool restoreRunning() const { return restoreRunning_; }
    void resetSessionWhenCancelRestore();
    void deleteBackupDataAtPath(const std::string& path);
    bool checkForShowViewsOfRestore() const { return isNeedRestore_; }
    void setNeedRestore(bool on) { isNeedRestore_ = on; }
    // The location of the phone under backup or restore; empty when none runs.
    std::string bnrLocationId() const;
    std::optional<std::string> pendingBackup(const std::string& model,
                                             const std::string& imei) const;
    // A backup made since launch waits for its restore on a phone its repair began to write.
    bool hasPendingBackups() const;
    // The phone's backup is no longer waiting for its repair (it stays on disk).
    void forgetPending(const std::string& model, const std::string& imei);
    // Deletes every backup made since launch that no restore has consumed.
    void deleteAllPendingBackups();
    // True from the start of a backup or restore until its thread has done its last step.
    bool busy() const { return busy_; }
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
    void didFinishBackup(const BackupOutcome& outcome);
    void didFinishBackupSuccess(const BackupOutcome& outcome);
    void didFinishBackupFail(const BackupOutcome& outcome);
    // Records the backup in the folder as the phone's backup to restore after the repair.
    void recordBackup(const std::string& path);
    // Removes a backup that will not be used (the phone still holds the data).
    void discardPartialBackup(const std::string& path);
    // `folder`: the backup that was restored.
    // `kept`: the phone's files left as they were because they differ from the backup.
    void didFinishRestoreSuccess(const std::string& folder, const std::vector<std::string>& kept);
    void didFinishRestoreFail(const std::string& folder);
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
    MainCalls calls_;  // the thread's steps on the main thread

    std::thread thread_;  // threadFirmUpgrade
    mutable std::mutex lock_;
    std::string bnrLocationId_;
    std::map<std::string, std::string> pendingBackup_;
    std::vector<NotificationCenter::ObserverId> observers_;
    std::atomic<int> itemNum_{0}, finishedNum_{0}, completedNum_{0}, failedNum_{0};
    std::map<std::string, int> itemStates_;  // content name -> last "ProcessState"
    std::atomic<bool> isNeedRestore_{false};
    std::atomic<bool> restoreRunning_{false};
    std::atomic<bool> replaceChanged_{false};  // the next restore replaces files that differ
    std::atomic<bool> unplugged_{false};
    std::atomic<bool> quitting_{false};
    std::atomic<bool> busy_{false};
    bool reported_ = false;  // main thread: the user was told already (unplug)
    std::string restoreFolder_;  // main thread
};

}  // namespace brx::kite
