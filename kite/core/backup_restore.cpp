#include "kite/core/backup_restore.h"

#include <ctime>

#include "platform/archive.h"
#include "platform/file_util.h"
#include "platform/log.h"

namespace brx::kite {
namespace {

constexpr double kBackupStart = 0, kRestoreStart = 75, kSegment = 25;

double numberIn(const nlohmann::json& info, const char* key) {
    const auto it = info.find(key);
    return it != info.end() && it->is_number() ? it->get<double>() : -1;
}

}  // namespace

BackupRestore::BackupRestore(KiteState& state, BackupSteps& steps, MainThread& main,
                             dock::PhoneDock& dock, SessionStatus& sessions, UpdateMarker& marker,
                             NotificationCenter& center)
    : state_(state),
      steps_(steps),
      main_(main),
      dock_(dock),
      sessions_(sessions),
      marker_(marker),
      center_(center) {}

BackupRestore::~BackupRestore() {
    if (thread_.joinable()) thread_.join();
    unsubscribe();
}

std::string BackupRestore::pendingKey(const std::string& model, const std::string& imei) {
    return model + "_" + imei;
}

std::optional<std::string> BackupRestore::createBackupPath(const std::string& baseFolder,
                                                           double now) {
    const std::time_t t = static_cast<std::time_t>(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &tm);
    const auto path = baseFolder + "/" + stamp;
    if (!isDirectory(path) && !makeDirectories(path)) return std::nullopt;
    return path;
}

std::string BackupRestore::bnrLocationId() const {
    std::lock_guard<std::mutex> guard(lock_);
    return bnrLocationId_;
}

void BackupRestore::setBnrLocation(const std::string& location) {
    std::lock_guard<std::mutex> guard(lock_);
    bnrLocationId_ = location;
}

bool BackupRestore::hasPendingBackups() const {
    std::lock_guard<std::mutex> guard(lock_);
    return !pendingBackup_.empty();
}

void BackupRestore::deleteAllPendingBackups() {
    std::map<std::string, std::string> pending;
    {
        std::lock_guard<std::mutex> guard(lock_);
        pending.swap(pendingBackup_);
    }
    for (const auto& [key, path] : pending) deleteBackupDataAtPath(path);
}

std::optional<std::string> BackupRestore::pendingBackup(const std::string& model,
                                                        const std::string& imei) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = pendingBackup_.find(pendingKey(model, imei));
    if (it == pendingBackup_.end()) return std::nullopt;
    return it->second;
}

void BackupRestore::startThread(std::function<void()> body) {
    waitForThreadEnd();
    thread_ = std::thread(std::move(body));
}

void BackupRestore::waitForThreadEnd() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void BackupRestore::subscribe(bool restore) {
    std::lock_guard<std::mutex> guard(lock_);
    observers_.push_back(center_.addObserver(
        dock::kNotiProgress, [this, restore](const Notification& n) { onProgress(n, restore); }));
    observers_.push_back(center_.addObserver(
        dock::kNotiResult, [this, restore](const Notification& n) { onResult(n, restore); }));
}

void BackupRestore::unsubscribe() {
    std::vector<NotificationCenter::ObserverId> ids;
    {
        std::lock_guard<std::mutex> guard(lock_);
        ids.swap(observers_);
    }
    for (auto id : ids) center_.removeObserver(id);
}

void BackupRestore::onProgress(const Notification& n, bool restore) {
    const auto& info = n.userInfo;
    if (!info.is_object()) return;
    const double count = numberIn(info, "ItemsCount");
    if (count >= 0) itemNum_ = static_cast<int>(count);
    const double current = numberIn(info, "Current"), max = numberIn(info, "Max");
    if (current != 100) return;
    ++finishedNum_;
    if (max < 100 || itemNum_ <= 0) return;
    const double share = kSegment / itemNum_;
    const double percent =
        (restore ? kRestoreStart : kBackupStart) + completedNum_ * share + 100 * share / max;
    main_.post([this, percent] { steps_.setProgressValue(percent); });
}

void BackupRestore::onResult(const Notification& n, bool restore) {
    const auto& info = n.userInfo;
    if (!info.is_object()) return;
    const int state = static_cast<int>(numberIn(info, "ProcessState"));
    if (state == 5 || (!restore && state == 8)) ++completedNum_;
}

void BackupRestore::repairBackup(const nlohmann::json& request) {
    state_.isRepairing = true;
    startThread([this, request] { runBackup(request); });
}

void BackupRestore::repairRestore(const std::optional<std::string>& folder) {
    state_.isRepairing = true;
    startThread([this, folder] { runRestore(folder); });
}

void BackupRestore::runBackup(nlohmann::json request) {
    subscribe(false);
    const auto run = state_.runDevice();
    setBnrLocation(run.locationId);
    itemNum_ = 0;
    finishedNum_ = 0;
    completedNum_ = 0;
    main_.postAndWait([this] { steps_.repairDeviceUIStatus("Kite_StatusBackingUp"); });

    const auto items = request.is_object() ? request.value("BackupItems", nlohmann::json::array())
                                           : nlohmann::json();
    const auto path = request.is_object() ? jsonString(request, "BackupPath") : std::string();
    bool failed = false;
    try {
        itemNum_ = items.is_array() ? static_cast<int>(items.size()) : 0;
        dock_.backupStart(run.locationId, items, path, false);
        if (!state_.isBackupCancel) dock_.saveBackupFileList(run.locationId, kBackupListType, path);
    } catch (const std::exception& e) {
        logf("%s", e.what());
        failed = true;
    }
    if (!failed && (completedNum_ > 0 || state_.isBackupCancel))
        main_.postAndWait([this, path] { didFinishBackupSuccess(path); });
    else
        main_.postAndWait([this] { didFinishBackupFail(); });
    setBnrLocation("");
    unsubscribe();
}

void BackupRestore::didFinishBackupSuccess(const std::string& path) {
    logf("backup finished: %s", path.c_str());
    const auto run = state_.runDevice();
    if (isDirectory(path)) {
        sessions_.writeSessionInfoForModel(run.model, run.IMEI, SessionStatus::kBackupTaken);
        std::lock_guard<std::mutex> guard(lock_);
        pendingBackup_[pendingKey(run.model, run.IMEI)] = path;
    }
    if (phoneConnected()) steps_.repairStep1();
}

void BackupRestore::didFinishBackupFail() {
    logLine("backup failed");
    if (phoneConnected()) {
        steps_.downloadCanceledUIUpdate();
        steps_.popupBackupFailWarning();
    }
    steps_.showDeviceList();
}

void BackupRestore::cancelBackup() {
    const auto location = bnrLocationId();
    if (location.empty()) return;
    logLine("backup cancelled by the user");
    if (steps_.popupCancelled("The backup of your device has been cancelled.") != 1) return;
    state_.isBackupCancel = true;
    dock_.cancelBackupRestore(location);
}

void BackupRestore::runRestore(std::optional<std::string> folder) {
    const auto run = state_.runDevice();
    if (state_.typeOfFunction != 0) {
        if (marker_.writeToLogFile(marker_.path(), "repair"))
            dock_.logFileTransferToDeviceAfterSuccess(run.locationId, marker_.path());
    }
    if (!folder) {
        main_.postAndWait([this] {
            steps_.downloadCanceledUIUpdate();
            steps_.enableFinishButton();
            steps_.repairDeviceUIStatus("Kite_StatusRepairSuccessful");
            steps_.setProgressValue(100);
        });
        isNeedRestore_ = false;
        return;
    }
    subscribe(true);
    setBnrLocation(run.locationId);
    itemNum_ = 0;
    finishedNum_ = 0;
    completedNum_ = 0;
    main_.postAndWait([this] { steps_.repairDeviceUIStatus("Kite_StatusRestoring"); });

    bool failed = false;
    try {
        const auto offered = dock_.availableRestoreTypeList(run.locationId, *folder);
        nlohmann::json numbers = nlohmann::json::array();
        if (offered.is_array())
            for (const auto& item : offered)
                if (item.is_object() && item.contains("num")) numbers.push_back(item["num"]);
        itemNum_ = static_cast<int>(numbers.size());
        if (itemNum_ > 0)
            dock_.restoreStart(run.locationId, *folder, {{"InternalItemsInfo", numbers}});
    } catch (const std::exception& e) {
        logf("%s", e.what());
        failed = true;
    }
    if (!failed && (finishedNum_ > 0 || state_.isRestoreCancel))
        main_.postAndWait([this, &folder] { didFinishRestoreSuccess(*folder); });
    else
        main_.postAndWait([this] { didFinishRestoreFail(); });
    setBnrLocation("");
    unsubscribe();
    isNeedRestore_ = false;
}

void BackupRestore::didFinishRestoreSuccess(const std::string& folder) {
    logLine("restore finished");
    auto run = state_.runDevice();
    sessions_.writeSessionInfoForModel(run.model, run.IMEI, SessionStatus::kNothingPending);
    run.repairCompleted = true;
    run.version = run.latestVersion;
    state_.setRunDevice(run);
    steps_.downloadCanceledUIUpdate();
    std::optional<std::string> pending;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto it = pendingBackup_.find(pendingKey(run.model, run.IMEI));
        if (it != pendingBackup_.end()) {
            pending = it->second;
            pendingBackup_.erase(it);
        }
    }
    // After a restart of Kite nothing is pending (the list lives in memory): the backup that was
    // restored is deleted all the same, as it would have been without the restart.
    if (!pending) pending = folder;
    deleteBackupDataAtPath(*pending);
    steps_.enableFinishButton();
    steps_.repairDeviceUIStatus(state_.isRestoreCancel ? "Kite_StatusRepairSuccessful"
                                                       : "Kite_StatusRestoreSuccessful");
    steps_.setProgressValue(100);
}

void BackupRestore::didFinishRestoreFail() {
    logLine("restore failed");
    if (phoneConnected()) {
        steps_.downloadCanceledUIUpdate();
        steps_.popupRestoreFailWarning();
    }
    steps_.showDeviceList();
}

void BackupRestore::cancelRestore() {
    const auto location = bnrLocationId();
    if (location.empty()) return;
    logLine("restore cancelled by the user");
    if (steps_.popupCancelled("The restore of your device has been cancelled.") != 1) return;
    state_.isRestoreCancel = true;
    dock_.cancelBackupRestore(location);
}

void BackupRestore::resetSessionWhenCancelRestore() {
    logLine("resetSessionWhenCancelRestore");
    const auto run = state_.runDevice();
    sessions_.writeSessionInfoForModel(run.model, run.IMEI, SessionStatus::kNothingPending);
}

void BackupRestore::deleteBackupDataAtPath(const std::string& path) {
    const auto all = dock_.backupFileList(nullptr);
    if (!all.is_array()) return;
    nlohmann::json kept = nlohmann::json::array();
    bool deleted = false;
    for (const auto& entry : all) {
        if (entry.is_object() && jsonString(entry, "BackupPath") == path) {
            logf("delete backup: %s", path.c_str());
            removeTree(path);
            deleted = true;
        } else {
            kept.push_back(entry);
        }
    }
    if (deleted) dock_.saveBackupList(kept);
}

}  // namespace brx::kite
