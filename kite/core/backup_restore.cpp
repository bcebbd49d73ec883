#include "kite/core/backup_restore.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "kite/core/backup_choice.h"
#include "kite/core/firmware_cache.h"
#include "kite/core/popups.h"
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

bool itemOk(int state) { return state == 5 || state == 8; }
bool itemBad(int state) { return state == 6 || state == 7; }

}  // namespace

std::string categoryTitles(const std::vector<std::string>& contentNames) {
    std::string out;
    for (const auto& name : contentNames) {
        if (!out.empty()) out += ", ";
        out += backupCategoryTitle(name);
    }
    return out;
}

BackupRestore::BackupRestore(KiteState& state, BackupSteps& steps, MainThread& main,
                             dock::PhoneDock& dock, SessionStatus& sessions, UpdateMarker& marker,
                             NotificationCenter& center)
    : state_(state),
      steps_(steps),
      main_(main),
      dock_(dock),
      sessions_(sessions),
      marker_(marker),
      center_(center),
      calls_(main) {}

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
    if (!isDirectory(baseFolder) && !makeDirectories(baseFolder)) return std::nullopt;
    // Always a folder of its own, made here: another backup of the same second (a second phone,
    // another program, a repair started again at once) keeps its folder, and a failed backup
    // removes only what it made.
    for (int n = 1; n < 1000; ++n) {
        const auto path = baseFolder + "/" + stamp + (n == 1 ? "" : "-" + std::to_string(n));
        if (::mkdir(path.c_str(), 0700) == 0) return path;
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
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
    std::vector<std::string> keys;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& entry : pendingBackup_) keys.push_back(entry.first);
    }
    // Only a backup whose phone the repair has begun to write waits to go back; one whose
    // repair stopped before is a kept backup (the phone still holds its data).
    for (const auto& key : keys) {
        const auto at = key.rfind('_');
        if (at != std::string::npos &&
            sessions_.readRecord(key.substr(0, at), key.substr(at + 1)).erased())
            return true;
    }
    return false;
}

void BackupRestore::forgetPending(const std::string& model, const std::string& imei) {
    std::lock_guard<std::mutex> guard(lock_);
    pendingBackup_.erase(pendingKey(model, imei));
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
    busy_ = true;
    thread_ = std::thread([this, body = std::move(body)] {
        body();
        busy_ = false;
    });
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
    // The bar follows the bytes copied when the service tells them.
    const double bytesDone = numberIn(info, "BytesDone"), bytesTotal = numberIn(info, "BytesTotal");
    if (bytesDone >= 0 && bytesTotal > 0) {
        const double percent = (restore ? kRestoreStart : kBackupStart) +
                               kSegment * std::min(1.0, bytesDone / bytesTotal);
        main_.post([this, percent] { steps_.setProgressValue(percent); });
        if (numberIn(info, "Current") == 100) ++finishedNum_;
        return;
    }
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
    (void)restore;
    if (itemOk(state)) ++completedNum_;
    if (itemBad(state)) ++failedNum_;
    const auto item = info.find("Item");
    if (item != info.end() && item->is_string() && !item->get<std::string>().empty()) {
        std::lock_guard<std::mutex> guard(lock_);
        itemStates_[item->get<std::string>()] = state;
    }
}

void BackupRestore::repairBackup(const nlohmann::json& request) {
    state_.isRepairing = true;
    state_.isBackupCancel = false;
    startThread([this, request] { runBackup(request); });
}

void BackupRestore::repairRestore(const std::optional<std::string>& folder) {
    state_.isRepairing = true;
    state_.isRestoreCancel = false;
    startThread([this, folder] { runRestore(folder); });
}

void BackupRestore::runBackup(nlohmann::json request) {
    subscribe(false);
    const auto run = state_.runDevice();
    setBnrLocation(run.locationId);
    itemNum_ = 0;
    finishedNum_ = 0;
    completedNum_ = 0;
    failedNum_ = 0;
    unplugged_ = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        itemStates_.clear();
    }
    calls_.call([this] {
        reported_ = false;
        steps_.repairDeviceUIStatus("Kite_StatusBackingUp");
        steps_.setCancelButtonEnable(true);
    });

    BackupOutcome outcome;
    outcome.items = request.is_object() ? request.value("BackupItems", nlohmann::json::array())
                                        : nlohmann::json::array();
    outcome.path = request.is_object() ? jsonString(request, "BackupPath") : std::string();
    try {
        itemNum_ = outcome.items.is_array() ? static_cast<int>(outcome.items.size()) : 0;
        outcome.serviceDone =
            dock_.backupStart(run.locationId, outcome.items, outcome.path, false);
    } catch (const std::exception& e) {
        logf("%s", e.what());
        outcome.error = true;
    }
    outcome.cancelled = state_.isBackupCancel || quitting_;
    outcome.unplugged = unplugged_;
    if (const auto shortfall = dock_.lastBackupShortfall(run.locationId)) {
        outcome.neededBytes = shortfall->needed;
        outcome.freeBytes = shortfall->free;
    }
    {
        // Every chosen item must have been reported copied; one the service failed, cancelled
        // or never reported is missing from the backup.
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& item : outcome.items) {
            if (!item.is_string()) continue;
            const auto it = itemStates_.find(item.get<std::string>());
            if (it == itemStates_.end() || !itemOk(it->second))
                outcome.failedItems.push_back(item.get<std::string>());
        }
    }
    // A failure the service could not pin on an item still fails the backup.
    if (failedNum_ > 0 && outcome.failedItems.empty()) outcome.serviceDone = false;
    // A transfer cut by an unplug ends before the watch reports the phone gone: the bus decides.
    if (!outcome.complete() && !outcome.unplugged && !outcome.cancelled &&
        !dock_.isOnTheBus(run.locationId))
        outcome.unplugged = true;
    logf("backup ended: service %s, %d items completed, %zu missing%s%s",
         outcome.serviceDone ? "done" : "failed", completedNum_.load(), outcome.failedItems.size(),
         outcome.cancelled ? ", cancelled" : "", outcome.unplugged ? ", phone gone" : "");
    // The location stays set through the end's steps, so that an unplug meanwhile is still
    // recognised as this backup's.
    unsubscribe();
    // The transfer is over before its outcome is shown: a quit asked on the outcome (kitectl
    // ends on it) finds no transfer to stop.
    calls_.call([this, outcome] {
        setBnrLocation("");
        didFinishBackup(outcome);
    });
    setBnrLocation("");
}

void BackupRestore::didFinishBackup(const BackupOutcome& outcome) {
    if (quitting_) {
        if (!outcome.complete()) discardPartialBackup(outcome.path);
        steps_.terminateAfterTransfer();
        return;
    }
    if (outcome.complete()) {
        didFinishBackupSuccess(outcome);
        return;
    }
    didFinishBackupFail(outcome);
}

void BackupRestore::recordBackup(const std::string& path) {
    const auto run = state_.runDevice();
    if (!run.locationId.empty()) dock_.saveBackupFileList(run.locationId, kBackupListType, path);
    sessions_.writeSessionInfoForModel(run.model, run.IMEI, SessionStatus::kBackupTaken);
    std::lock_guard<std::mutex> guard(lock_);
    pendingBackup_[pendingKey(run.model, run.IMEI)] = path;
}

void BackupRestore::discardPartialBackup(const std::string& path) {
    if (path.empty()) return;
    // Only ever a backup the repair will not use while the phone still holds its data.
    logf("removing the unused backup %s (the phone is untouched)", path.c_str());
    deleteBackupDataAtPath(path);
    if (fileExists(path)) removeTree(path);
}

void BackupRestore::didFinishBackupSuccess(const BackupOutcome& outcome) {
    logf("backup finished: %s", outcome.path.c_str());
    if (!isDirectory(outcome.path)) {
        // Nothing on disk to restore from: the erase must not happen.
        logf("backup folder %s is missing", outcome.path.c_str());
        BackupOutcome failed = outcome;
        failed.serviceDone = false;
        didFinishBackupFail(failed);
        return;
    }
    recordBackup(outcome.path);
    if (phoneConnected()) {
        steps_.continueAfterBackup(outcome.items);
    } else {
        // The phone went away after the last item: the backup stays for the next repair.
        steps_.cancelRepair();
    }
}

void BackupRestore::didFinishBackupFail(const BackupOutcome& outcome) {
    logLine("backup failed");
    if (reported_ || outcome.unplugged || !phoneConnected()) {
        // The phone went away: it holds its data; the partial copy is not used.
        discardPartialBackup(outcome.path);
        if (!reported_) {
            reported_ = true;
            steps_.cancelRepair();
            steps_.ask(popups::backupStoppedByDisconnect());
        }
        return;
    }
    if (outcome.cancelled) {
        discardPartialBackup(outcome.path);
        steps_.cancelRepair();
        steps_.ask(popups::backupStoppedByCancel());
        return;
    }
    if (outcome.neededBytes > 0) {
        // Nothing was copied and nothing erased: the user makes room and starts again.
        discardPartialBackup(outcome.path);
        steps_.cancelRepair();
        steps_.ask(popups::backupNoSpace(stringFromFileSize(outcome.neededBytes),
                                         stringFromFileSize(outcome.freeBytes),
                                         parentPath(outcome.path)));
        return;
    }
    // The failed items, or all of them when the service could not say which.
    std::vector<std::string> failed = outcome.failedItems;
    if (failed.empty())
        for (const auto& item : outcome.items)
            if (item.is_string()) failed.push_back(item.get<std::string>());
    const auto names = categoryTitles(failed);
    // Nothing to go on with: the backup did not start, or no chosen item was copied.
    const bool nothingBackedUp = !outcome.serviceDone || outcome.error ||
                                 outcome.failedItems.empty() || !isDirectory(outcome.path) ||
                                 failed.size() >= outcome.items.size();
    auto incomplete = popups::backupIncomplete(names);
    incomplete.nothingBackedUp = nothingBackedUp;
    const int answer = steps_.ask(incomplete);
    if (answer == 2) {
        discardPartialBackup(outcome.path);
        const auto items = outcome.items;
        // After this thread has ended.
        main_.post([this, items] { steps_.retryBackup(items); });
        return;
    }
    auto eraseAnyway = popups::continueWithoutCategories(names);
    eraseAnyway.nothingBackedUp = nothingBackedUp;
    if (answer == 0 && steps_.ask(eraseAnyway) == 0 &&
        phoneConnected()) {
        logf("the repair goes on without: %s", names.c_str());
        if (isDirectory(outcome.path)) recordBackup(outcome.path);
        steps_.repairStep1();
        return;
    }
    // Stopped: nothing was erased.
    discardPartialBackup(outcome.path);
    steps_.cancelRepair();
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
        calls_.call([this] {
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
    restoreRunning_ = true;
    itemNum_ = 0;
    finishedNum_ = 0;
    completedNum_ = 0;
    failedNum_ = 0;
    unplugged_ = false;
    calls_.call([this, &folder] {
        reported_ = false;
        restoreFolder_ = *folder;
        steps_.repairDeviceUIStatus("Kite_StatusRestoring");
        steps_.setCancelButtonEnable(true);
    });

    bool failed = false, serviceDone = false;
    std::vector<std::string> offeredNames;
    {
        std::lock_guard<std::mutex> guard(lock_);
        itemStates_.clear();
    }
    try {
        const auto offered = dock_.availableRestoreTypeList(run.locationId, *folder);
        nlohmann::json numbers = nlohmann::json::array();
        if (offered.is_array())
            for (const auto& item : offered)
                if (item.is_object() && item.contains("num")) {
                    numbers.push_back(item["num"]);
                    offeredNames.push_back(jsonString(item, "name"));
                }
        itemNum_ = static_cast<int>(numbers.size());
        if (itemNum_ > 0)
            serviceDone = dock_.restoreStart(
                run.locationId, *folder,
                {{"InternalItemsInfo", numbers}, {"ReplaceChanged", replaceChanged_.exchange(false)}});
    } catch (const std::exception& e) {
        logf("%s", e.what());
        failed = true;
    }
    // Complete only when the service put every item back and reported each one done.
    const bool complete = !failed && serviceDone && itemNum_ > 0 && !state_.isRestoreCancel &&
                          !unplugged_ && !quitting_ && failedNum_ == 0 &&
                          completedNum_ >= itemNum_;
    logf("restore ended: service %s, %d of %d items completed%s", serviceDone ? "done" : "failed",
         completedNum_.load(), itemNum_.load(), complete ? "" : "; the backup is kept");
    // A transfer cut by an unplug ends before the watch reports the phone gone: the bus decides.
    if (!complete && !unplugged_ && !dock_.isOnTheBus(run.locationId)) unplugged_ = true;
    unsubscribe();
    const auto report = dock_.lastRestoreReport(run.locationId);
    if (!complete) {
        // Offered again with its own question, naming what is still not back.
        std::vector<std::string> left;
        {
            std::lock_guard<std::mutex> guard(lock_);
            for (const auto& name : offeredNames) {
                const auto it = itemStates_.find(name);
                if (it == itemStates_.end() || !itemOk(it->second)) left.push_back(name);
            }
        }
        sessions_.markRestoreUnfinished(run.model, run.IMEI, main_.clock().now(), left);
    }
    // The transfer is over before its outcome is shown: a quit asked on the outcome (kitectl
    // ends on it) finds no transfer to stop.
    calls_.call([this, complete, &folder, &report] {
        setBnrLocation("");
        restoreRunning_ = false;
        if (complete)
            didFinishRestoreSuccess(*folder, report.kept);
        else
            didFinishRestoreFail(*folder);
    });
    isNeedRestore_ = false;
}

void BackupRestore::didFinishRestoreSuccess(const std::string& folder,
                                            const std::vector<std::string>& kept) {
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
    if (kept.empty()) {
        // Every file is back on the phone: the backup has done its work. The folder restored is
        // the one deleted (after a restart of Kite nothing is pending in memory).
        deleteBackupDataAtPath(folder);
    } else {
        // Files changed on the phone since the backup were kept; the backup holds their earlier
        // state, so it stays (a plain kept backup, no longer waiting for a restore).
        logf("restore kept %zu files that differ from the backup; the backup %s stays",
             kept.size(), folder.c_str());
    }
    if (pending && *pending != folder) logf("backup %s stays (not the one restored)", pending->c_str());
    steps_.enableFinishButton();
    steps_.repairDeviceUIStatus("Kite_StatusRestoreSuccessful");
    steps_.setProgressValue(100);
    if (!kept.empty() && !quitting_ &&
        steps_.ask(popups::restoreKeptChanged(kept, folder)) == 0 && phoneConnected()) {
        // The user chose the backup's versions: the restore runs once more and writes only those
        // (the files already back are the same and left as they are).
        logf("the user chose to replace %zu changed files with the backup's", kept.size());
        main_.post([this, folder] {
            replaceChanged_ = true;
            repairRestore(folder);
        });
    }
    if (quitting_) steps_.terminateAfterTransfer();
}

void BackupRestore::didFinishRestoreFail(const std::string& folder) {
    // The backup stays on disk, in the service's list and in the session record, so that the
    // restore is offered again.
    logf("restore incomplete; the backup %s is kept", folder.c_str());
    if (quitting_) {
        steps_.terminateAfterTransfer();
        return;
    }
    if (reported_) return;
    reported_ = true;
    steps_.cancelRepair();
    if (unplugged_ || !phoneConnected())
        steps_.ask(popups::restoreStoppedByDisconnect(folder));
    else
        steps_.ask(popups::restoreIncomplete(folder));
}

void BackupRestore::phoneGone(const std::string& locationId) {
    if (locationId.empty() || bnrLocationId() != locationId) return;
    logf("the phone under backup or restore went away: %s", locationId.c_str());
    unplugged_ = true;
    dock_.cancelBackupRestore(locationId);
    if (reported_) return;
    reported_ = true;
    steps_.cancelRepair();
    if (restoreRunning_)
        steps_.ask(popups::restoreStoppedByDisconnect(restoreFolder_));
    else
        steps_.ask(popups::backupStoppedByDisconnect());
}

void BackupRestore::stopForQuit() {
    const auto location = bnrLocationId();
    if (location.empty()) return;
    logLine("stopping the backup or restore to quit");
    quitting_ = true;
    dock_.cancelBackupRestore(location);
}

void BackupRestore::endWaits() {
    calls_.stop();
    quitting_ = true;
    stopForQuit();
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
