/*
 * Guards flashing and the phone's reboot with five main-thread timers, each id reset to 0 when it
 * fires or is cancelled, so a nonzero id means it is running. Flashing is watched by
 * startCheckDeviceDownloadtimer; after a repair's flash startRebootWait arms the reboot timer, and
 * checkReconnectAfterReboot, when a phone returns, matches it against the run device or the
 * registry, updates the records, cancels that timer and ends in a restore or none. The upgrade's
 * wait is separate: startUpgradeRebootWait stores the awaited location, model and IMEI, and
 * upgradePhoneSeen ends it. Backups are chosen by newestBackupPath from the injected list source.
 */
#include "kite/core/reboot_wait.h"

#include <cctype>

#include "common/registry/imei.h"
#include "platform/archive.h"
#include "platform/log.h"

namespace brx::kite {
namespace {

// A record whose deviceInfo is not an object passes an empty text to imeiNormalized rather than
// reading a missing key.
std::string recordImei(const Device& record) {
    return imeiNormalized(record.deviceInfo.is_object() ? jsonString(record.deviceInfo, "IMEI")
                                                        : std::string());
}

// "BackupDate" values compare as numbers when both are numbers, else as texts.
bool isLater(const nlohmann::json& a, const nlohmann::json& b) {
    // Numbers 9 and 10 give 10 > 9 here; as texts "9" > "10" would hold, which is why numbers are
    // compared first.
    if (a.is_number() && b.is_number()) return a.get<double>() > b.get<double>();
    // Mixed or non-number values compare by their JSON text, so strings compare with their quotes
    // included.
    return a.dump() > b.dump();
}

}  // namespace

// The first character after leading spaces, one sign and leading zeros decides: "YES", "true", "
// +007" and "-1" are set; "000", "NO" and "" are not.
bool markerIsSet(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    if (i >= text.size()) return false;
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

RebootWait::RebootWait(KiteState& state, RebootSteps& steps, MainThread& main,
                       DeviceManager& registry, FirmwareCache& cache, LogReport& report,
                       SessionStatus& sessions, BackupListSource backups)
    : state_(state),
      steps_(steps),
      main_(main),
      registry_(registry),
      cache_(cache),
      report_(report),
      sessions_(sessions),
      backups_(std::move(backups)) {}

// Every timer is cancelled so that no callback capturing this runs after destruction.
RebootWait::~RebootWait() {
    cancel(watchdog_);
    cancel(rebootTimer_);
    cancel(completedTimer_);
    cancel(dockTimer_);
    cancel(upgradeTimer_);
}

// Zero means no timer; resetting it keeps the running queries in the header correct.
void RebootWait::cancel(MainThread::TimerId& timer) {
    if (timer) main_.cancelTimer(timer);
    timer = 0;
}

void RebootWait::startCheckDeviceDownloadtimer() {
    // Restarting cancels the previous watchdog so only one is ever pending.
    cancel(watchdog_);
    watchdog_ = main_.startTimer(kFlashingWatchdog, false, [this] { watchdogExpired(); });
}

void RebootWait::cleanCheckDeviceDownloadTimer() {
    cancel(watchdog_);
}

void RebootWait::watchdogExpired() {
    // The timer has fired: its id is cleared so watchdogRunning reads false.
    watchdog_ = 0;
    auto run = state_.runDevice();
    // The report names the kind of run that timed out; the cancel steps below clear the flags,
    // and a report without its upgrade mode is refused by the server plugin.
    const LogRun timedOut{&run, state_.isUpgrading, state_.isRepairing};
    // Only a run that still has a phone shows the cancel screens and alert 6; both paths delete
    // the downloaded file and send the report.
    if (!run.locationId.empty()) {
        logLine("VELA ttmeout");
        steps_.downloadCanceledUIUpdate();
        steps_.unexpectedErrorAlert(6);
    } else {
        logLine("flashing watchdog expired without a phone");
    }
    cache_.downloadCompletedFileDelete(&run);
    report_.sendLog(LogReport::kFlashingFailed, timedOut);
}

void RebootWait::startRebootWait(bool restoreViews, bool phoneDockStopped) {
    // The phone dock is set up again 3 s later only when it had stopped.
    if (phoneDockStopped) {
        cancel(dockTimer_);
        dockTimer_ = main_.startTimer(kPhoneDockRestartDelay, false, [this] {
            dockTimer_ = 0;
            steps_.setupPhoneDock();
        });
    }
    logLine(">>>>재부팅 완료까지 대기<<<<");
    // 3600 s only for a repair that will offer a restore; an upgrade or a repair without restore
    // views waits 1200 s.
    const double wait = state_.isRepairing && restoreViews ? kRebootWaitWithRestore : kRebootWait;
    cancel(rebootTimer_);
    rebootTimer_ = main_.startTimer(wait, false, [this] { rebootWaitTimeout(); });
    // The run's location is recorded in the registry with its CD monitor cleared and auto eject
    // off, so the returning phone is expected there.
    const auto location = state_.runDevice().locationId;
    registry_.clearCdArriveMonitorAtLocationId(location);
    registry_.setAutoCDEject(false);
    registry_.setRunDevLocationID(location);
}

void RebootWait::rebootWaitTimeout() {
    cancel(rebootTimer_);
    logLine("reboot check failed");
    // The location is captured before the run device loses it, because the posted steps run later
    // and need it.
    auto run = state_.runDevice();
    const auto location = run.locationId;
    run.locationId.clear();
    state_.setRunDevice(run);
    state_.isUpgrading = false;
    // The screen steps are posted, so they run after this timeout returns.
    main_.post([this, location] {
        steps_.disconnectedDevice(location);
        steps_.downloadCanceledUIUpdate();
        steps_.removeDeviceListEntry(location);
    });
}

void RebootWait::startCompletedStatusTimer() {
    cancel(completedTimer_);
    completedTimer_ = main_.startTimer(kUpgradeCompletion, false, [this] {
        completedTimer_ = 0;
        steps_.upgradeCompletedUITimeout();
    });
}

void RebootWait::cleanCompletedStatusTimer() {
    cancel(completedTimer_);
}

void RebootWait::startUpgradeRebootWait(const std::string& locationId, const std::string& model,
                                        const std::string& imei) {
    cancel(upgradeTimer_);
    awaitedLocation_ = locationId;
    awaitedModel_ = model;
    // Stored normalized so it compares directly with the normalized IMEI in upgradePhoneSeen.
    awaitedImei_ = imeiNormalized(imei);
    logf("waiting up to %.0f s for %s %s at %s to restart", kRebootWait, model.c_str(),
         awaitedImei_.c_str(), locationId.c_str());
    // The callback uses the stored location, not the run device's, which may have changed since.
    upgradeTimer_ = main_.startTimer(kRebootWait, false, [this] {
        upgradeTimer_ = 0;
        logf("the updated phone %s %s did not come back", awaitedModel_.c_str(),
             awaitedImei_.c_str());
        steps_.upgradePhoneNotBack(awaitedLocation_);
    });
}

bool RebootWait::upgradePhoneSeen(const std::string& locationId, const nlohmann::json& deviceInfo) {
    // No running wait, another location or another model ends here without touching the timer.
    if (!upgradeTimer_ || locationId != awaitedLocation_ ||
        jsonString(deviceInfo, "MN") != awaitedModel_)
        return false;
    const auto imei = imeiNormalized(jsonString(deviceInfo, "IMEI"));
    // An unknown IMEI (all zero) is matched by location and model, as the repair's wait does.
    if (awaitedImei_ != std::string(kImeiLength, '0') && imei != awaitedImei_) return false;
    logf("the updated phone %s %s is back", awaitedModel_.c_str(), awaitedImei_.c_str());
    // Cancelled on the match so a later connection of the same phone returns false.
    cancel(upgradeTimer_);
    return true;
}

std::optional<std::string> RebootWait::newestBackupPath(const std::string& locationId) {
    // A missing source or a non-array answer yields no backup.
    const auto list = backups_ ? backups_(locationId) : nlohmann::json();
    if (!list.is_array()) return std::nullopt;
    const nlohmann::json* newest = nullptr;
    for (const auto& backup : list) {
        if (!backup.is_object() || !backup.contains("BackupDate")) continue;
        // Only a strictly later date replaces the newest, so among equal dates the first listed
        // wins.
        if (!newest || isLater(backup["BackupDate"], (*newest)["BackupDate"])) newest = &backup;
    }
    if (!newest) return std::nullopt;
    const auto path = jsonString(*newest, "BackupPath");
    // The newest entry decides alone: an empty path there gives no backup even if an older entry
    // has one.
    if (path.empty()) return std::nullopt;
    return path;
}

void RebootWait::checkReconnectAfterReboot(const nlohmann::json& deviceInfo) {
    logLine(">>>>checkReconnectAfterReboot<<<<");
    const auto model = jsonString(deviceInfo, "MN");
    const auto imei = imeiNormalized(jsonString(deviceInfo, "IMEI"));
    const auto hidden = jsonString(deviceInfo, "HIDVER");
    auto run = state_.runDevice();

    // Three outcomes: an EM run updates every matching record, a normal run needs the run device's
    // model and IMEI, and any other phone leaves the wait running.
    if (run.isEmDevice) {
        logLine("reboot check ok (EM)");
        registry_.reLoadDeviceInfoFile();
        auto& list = registry_.devices();
        for (auto it = list.begin(); it != list.end();) {
            // A repair device is registered without its IMEI (download mode does not tell
            // it), so its record matches the returning phone by model alone.
            const bool unknownImei =
                !it->deviceInfo.is_object() || jsonString(it->deviceInfo, "IMEI").empty();
            const bool sameImei = unknownImei || recordImei(*it) == imei;
            // Kept unless model matches, IMEI matches or is unknown, and the emergency marker is
            // set.
            if (it->deviceModelName != model || !sameImei || !markerIsSet(it->isEmergency)) {
                ++it;
                continue;
            }
            // A failed record stays, with its status cleared and its version taken from "HIDVER".
            if (it->repairStatus == "FAIL") {
                logf("Device upgrade fail cleared (%s %s)", model.c_str(), imei.c_str());
                it->repairStatus.clear();
                it->currentBinayrVersion = hidden;
                ++it;
            } else if (markerIsSet(it->isEmDeviceAwaked)) {
                // A normal phone again: registered anew on its next connection.
                it = list.erase(it);
            } else {
                ++it;
            }
        }
        // Saved once after the whole list has been walked.
        registry_.saveDeviceLog();
    } else if (model == run.model && imei == imeiNormalized(run.IMEI)) {
        logLine("reboot check ok");
        registry_.reLoadDeviceInfoFile();
        for (auto& record : registry_.devices()) {
            // Only records whose version differs from "HIDVER" are touched, and the break stops at
            // the first one.
            if (record.deviceModelName != model || recordImei(record) != imei ||
                record.currentBinayrVersion == hidden)
                continue;
            logf("Device version updated (%s %s): %s -> %s", model.c_str(), imei.c_str(),
                 record.currentBinayrVersion.c_str(), hidden.c_str());
            record.currentBinayrVersion = hidden;
            registry_.saveDeviceLog();
            break;
        }
    } else {
        // Another phone: the wait goes on.
        return;
    }

    // Both recognised branches reach here: the reboot timer stops and the run is marked completed
    // with the new version.
    cancel(rebootTimer_);
    run.repairCompleted = true;
    run.version = hidden;
    state_.setRunDevice(run);

    // A repair that took a backup restores it after the reboot, whether or not an earlier
    // attempt failed: otherwise a successful repair would leave the phone wiped.
    if (state_.isRepairing && (run.repairFail || steps_.checkForShowViewsOfRestore())) {
        logf("Repair complete is: %i", run.repairCompleted ? 1 : 0);
        const auto backup = newestBackupPath(run.locationId);
        if (backup && !state_.isBackupCancel) {
            steps_.repairRestore(backup);
            return;
        }
        sessions_.writeSessionInfoForModel(run.model, run.IMEI, SessionStatus::kNothingPending);
        steps_.repairRestore(std::nullopt);
        steps_.downloadCanceledUIUpdate();
        return;
    }
    // A phone whose backup is still waiting (taken before a switch that failed, the repair then
    // made from download mode) gets it back now that it has been erased.
    if (state_.isRepairing && !model.empty() &&
        sessions_.readSessionInfoForModel(model, imei) != SessionStatus::kNothingPending) {
        // The run device may have lost its location (rebootWaitTimeout clears it), so the phone's
        // own "LocationId" is used then.
        const auto location =
            run.locationId.empty() ? jsonString(deviceInfo, "LocationId") : run.locationId;
        if (const auto backup = newestBackupPath(location)) {
            logf("a backup of %s %s waits: restoring %s", model.c_str(), imei.c_str(),
                 backup->c_str());
            // The repair that just ended wrote the phone: its record says so from now on, so that
            // a restore cut short is offered again.
            sessions_.markFlashed(model, imei, main_.clock().now());
            // The run device is rewritten only when it names another phone; an existing location
            // is kept.
            if (run.model != model || imeiNormalized(run.IMEI) != imei)
                state_.updateRunDevice([&](UIDeviceInfo& r) {
                    r.model = model;
                    r.IMEI = jsonString(deviceInfo, "IMEI");
                    if (r.locationId.empty()) r.locationId = location;
                });
            steps_.repairRestore(backup);
            return;
        }
    }
    // No restore applies: the repair ends without one.
    steps_.repairRestore(std::nullopt);
    steps_.downloadCanceledUIUpdate();
}

bool RebootWait::checkShowAlmostDoneViewAfterTimeOut(const std::string& model,
                                                     const std::string& imei,
                                                     const std::string& locationId) {
    // False unless the session says a restore is pending and the service still lists a backup at
    // the location.
    if (sessions_.readSessionInfoForModel(model, imei) != SessionStatus::kRestorePending)
        return false;
    return newestBackupPath(locationId).has_value();
}

}  // namespace brx::kite
