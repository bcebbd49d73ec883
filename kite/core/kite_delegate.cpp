#include "kite/core/kite_delegate.h"

#include <errno.h>
#include <unistd.h>

#include <cctype>
#include <utility>

#include "kite/core/popups.h"
#include "platform/archive.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "vela/common/vela_cipher.h"

namespace brx::kite {
namespace {

// The names of the failure codes of a run.
const char* failureName(int code) {
    switch (code) {
        case 0:
            return "SS DL Initializing Error";
        case 1:
            return "Port Search Error";
        case 2:
            return "AT VELA Error";
        case 3:
            return "Binary web downloading error";
        case 4:
            return "File Decrypt Error";
        case 5:
            return "File Extracting Error";
        case 6:
            return "VELA ttmeout";
        default:
            return nullptr;
    }
}

}  // namespace

KiteDelegate::KiteDelegate(KiteEnvironment env)
    : env_(std::move(env)),
      cache_(*env_.settings, *env_.registry),
      times_(env_.main->clock()),
      failLog_(env_.settings->appSupportDir, env_.main->clock()),
      report_(
          times_, failLog_,
          [this](const Bytes& blob) { env_.server.VelaPluginSendLog(relay_, blob); },
          env_.wrenVersion, env_.kiteVersion),
      sessions_(env_.settings->appSupportDir),
      marker_(env_.settings->appSupportDir, env_.main->clock()),
      dispatch_(state_, *this, *env_.main, cache_, report_, times_, *env_.registry),
      relay_(std::make_shared<CallbackRelay>(&dispatch_)),
      reboot_(state_, *this, *env_.main, *env_.registry, cache_, report_, sessions_,
              [this](const std::string& location) { return env_.dock->backupFileList(location); }),
      bnr_(state_, *this, *env_.main, *env_.dock, sessions_, marker_, *env_.center),
      records_(*env_.registry),
      support_(
          state_, *env_.pollClock,
          [this](const Bytes& blob) { env_.server.VelaPluginRequestInfo(relay_, blob); }, cache_,
          records_,
          SupportCheck::Popups{
              [this] { popup(popups::notAvailableDeviceWarning()); },
              [this](int code) { popup(popups::checkDeviceSupportFailWarning(code)); }}),
      connections_(
          state_, *this, *env_.main, *env_.registry, records_, support_, reboot_,
          [this](const std::string& location) { return env_.dock->getDeviceInfo(location); },
          ConnectionSetup{env_.settings->ModelInfoFileFullPath, env_.kiteVersion,
                          env_.driverVersion}),
      inform_(
          state_, *env_.pollClock, *env_.main, cache_,
          [this](const Bytes& blob) { env_.server.VelaPluginRequestInfo(relay_, blob); },
          [this](const Bytes& blob) { env_.device.VelaPluginDeviceCheck(relay_, blob); }),
      devices_(*env_.registry),
      upgrade_(*this),
      repair_(*this),
      backupChoice_(*this),
      conLock_(env_.settings->connectionLockPath),
      askCalls_(*env_.main) {
    changeVelaObserver_ = env_.center->addObserver(
        "KITE_CHANGE_VELA", [this](const Notification&) { onChangeVelaRequest(); });
}

KiteDelegate::~KiteDelegate() {
    // The workers joined below may be waiting for this thread: an event handed over by the
    // plugin (a flash's last events; the relay holds it until it is handled, so detaching waits
    // for it), a question to the user, a backup's end. Their waits are released first and those
    // steps dropped; otherwise each would wait for the other for ever.
    dispatch_.endWaits();
    askCalls_.stop();
    bnr_.endWaits();
    relay_->detach();
    env_.center->removeObserver(changeVelaObserver_);
    freePhoneDock();
    // With the plugins detached no answer reaches the boards any more: a flow thread waiting
    // for one (30 s for the firmware information) ends now instead of holding the quit.
    state_.srvResult.close();
    state_.devResult.close();
    flowThread_.finish();
    bnr_.waitForThreadEnd();
}

// --- the connection service ---

void KiteDelegate::setupPhoneDock() {
    if (dockRunning_) return;
    logLine("setupPhoneDock");
    connections_.observe(*env_.center);
    env_.dock->setDefaultAppDataPath(env_.settings->appSupportDir);
    env_.dock->setEmergencyDevices(env_.settings->configuration.supportedDeviceRepairModemPids);
    dockRunning_ = env_.dock->runPhoneDock();
}

void KiteDelegate::freePhoneDock() {
    if (!dockRunning_) return;
    connections_.stopObserving();
    env_.dock->exitPhoneDock();
    dockRunning_ = false;
    logLine("freePhoneDock");
}

void KiteDelegate::onChangeVelaRequest() {
    const auto location = state_.runDevice().locationId;
    const bool ok = env_.dock->changeToVelaMode(location);
    logLine("KITE_CHANGE_VELA notification received");
    env_.center->post("KITE_CHANGE_VELA_RESULT", nullptr, {{"VELAResult", ok}});
}

// --- buttons ---

void KiteDelegate::chooseDevice(const std::string& locationId, bool upgrade) {
    auto device = devices_.device(locationId);
    if (!device) return;
    for (auto& d : devices_.devices()) {
        d.isSelectedDevice = d.locationId == locationId;
        devices_.update(d);
    }
    device->isSelectedDevice = true;
    state_.setRunDevice(*device);
    if (upgrade) {
        upgradeAssistant();
        screens().showView(ScreenView::ReadyToStartUpdate);
        // Whether an upgrade is there: asked off the main thread, shown on it.
        startFlowThread([this, d = *device]() mutable {
            if (!d.isEmDevice) inform_.checkDownloadInfo(d, false);
            main().post([this, d] {
                auto listed = devices_.device(d.locationId);
                if (!listed) return;
                listed->latestVersion = d.latestVersion;
                listed->downloadInfo = d.downloadInfo;
                if (!d.binaryFileName.empty()) listed->binaryFileName = d.binaryFileName;
                if (listed->upgradeFail) {
                    logf("upgradeFail");
                    listed->statusText = "Kite_StatusReadyToRepair";
                } else if (upgrade_.checkUpgradeAvailableWithDevice(*listed)) {
                    listed->downloadAvailable = listed->updateAvailable = true;
                    listed->statusText = "Kite_StatusUpgradeAvailable";
                } else {
                    listed->updateAvailable = false;
                    listed->statusText = "Kite_StatusUpToDate";
                }
                devices_.update(*listed);
                if (state_.runDevice().locationId == listed->locationId && !state_.isUpgrading &&
                    !state_.isRepairing)
                    state_.setRunDevice(*listed);
                screens().updateInfoText(listed->statusText, false);
            });
        });
    } else {
        repairAssistant();
        screens().showView(ScreenView::ReadyToStartRepair);
        // "Ready to restore" only when the restore can happen: the phone was flashed and the
        // service still lists a backup of it. Without one the repair starts over (with its
        // backup choice), and the screen says so before Start.
        const bool restore = !device->isEmDevice && reboot_.checkShowAlmostDoneViewAfterTimeOut(
                                                        device->model, device->IMEI, locationId);
        std::string status = device->repairCompleted ? "Kite_StatusRepairComplete"
                             : restore               ? "Kite_StatusReadyToRestore"
                                                     : "Kite_StatusReadyToRepair";
        if (restore) logLine(">>>>Ready to Restore<<<<");
        screens().updateInfoText(status, true);
    }
}

void KiteDelegate::didClickStartUpdateButton() {
    const auto run = state_.runDevice();
    auto listed = devices_.device(run.locationId);
    upgrade_.didClickStartUpdateButton(listed ? *listed : run);
}

void KiteDelegate::didClickStartRepairButton() {
    const auto run = state_.runDevice();
    auto listed = devices_.device(run.locationId);
    repair_.didClickStartRepairButton(listed ? *listed : run);
}

void KiteDelegate::didClickStartRepairAgain() {
    const auto run = state_.runDevice();
    auto listed = devices_.device(run.locationId);
    repair_.didClickStartRepairAgain(listed ? *listed : run);
}

void KiteDelegate::didClickCancelButton() {
    if (!bnr_.bnrLocationId().empty()) {
        if (bnr_.restoreRunning())
            bnr_.cancelRestore();
        else
            bnr_.cancelBackup();
        return;
    }
    if (state_.isWebDownloading) {
        cancelRequested_ = true;
        // In the pause before another attempt nothing runs: the cancel ends the run at once.
        if (upgrade_.cancelDownloadRetry()) return;
        cancelBinaryWebDownload();
        return;
    }
    if (!state_.isDeviceDownloading) {
        downloadCanceledUIUpdate();
        didClickCancelButtonToReturn();
    }
}

void KiteDelegate::didClickFinishButton() {
    reboot_.cleanCompletedStatusTimer();
    if (!dockRunning_) setupPhoneDock();
    downloadCanceledUIUpdate();
    didClickCancelButtonToReturn();
}

void KiteDelegate::didClickNextOnGoogleAccountNotice() {
    repair_.isNeedShowBackupSelectView();
}

void KiteDelegate::repairContinue(int choice, const nlohmann::json& items) {
    repair_.repairContinue(choice, items);
}

void KiteDelegate::didClickNextButtonOnWaitingDeviceRebootView() {
    repair_.nextOnWaitingDeviceRebootView();
}

void KiteDelegate::didClickNextButtonOnAlmostDoneView() {
    repair_.nextOnAlmostDoneView();
}

// --- quitting ---

bool KiteDelegate::canTerminate() {
    if (state_.isDeviceDownloading) return false;
    if (!bnr_.bnrLocationId().empty()) {
        // Stopping the transfer loses nothing: a stopped backup erases nothing, a stopped
        // restore keeps its backup. Kite ends once the transfer's thread has ended.
        if (popup(popups::stopTransferToQuit(bnr_.restoreRunning())) == 0) bnr_.stopForQuit();
        return false;
    }
    if (!bnr_.hasPendingBackups()) return true;
    // The backups and their session records stay: the restore is offered when the phone comes
    // back, also after a restart.
    return popup(popups::incompletedWarning()) != 0;
}

bool KiteDelegate::applicationShouldTerminate() {
    logLine("applicationShouldTerminate");
    if (!canTerminate()) return false;
    if (report_.logUploadCount() < 1) {
        terminateNow();
        return true;
    }
    state_.exitAfterLogUpload = true;
    logLine("quitting once the log uploads have answered");
    return false;
}

void KiteDelegate::terminateNow() {
    if (terminated_) return;
    terminated_ = true;
    // The web download is cancelled by the phone's location, before the location is cleared.
    cancelBinaryWebDownload();
    state_.updateRunDevice([](UIDeviceInfo& r) { r.locationId.clear(); });
    // Repair images marked for deletion when Kite closes go now.
    cache_.closeKiteBinaryFileDelete(currentPage_);
    if (env_.desktop) env_.desktop->postShouldExit();
    freePhoneDock();
    conLock_.unlock();
    screens().terminate();
}

void KiteDelegate::terminateApplication() {
    terminateNow();
}

// --- navigation and common ends ---

void KiteDelegate::upgradeAssistant() {
    if (state_.isUpgrading || state_.isRepairing || currentPage_ == kUpgradePage) {
        screens().showScreen(Screen::Upgrade);
        return;
    }
    currentPage_ = kUpgradePage;
    isActiveView_ = true;
    screens().showScreen(Screen::Upgrade);
}

void KiteDelegate::repairAssistant() {
    if (state_.isUpgrading || state_.isRepairing || currentPage_ == kRepairPage) {
        screens().showScreen(Screen::Repair);
        return;
    }
    currentPage_ = kRepairPage;
    isActiveView_ = true;
    screens().showScreen(Screen::Repair);
}

LogRun KiteDelegate::logRun(const UIDeviceInfo& device) const {
    return LogRun{&device, state_.isUpgrading, state_.isRepairing};
}

void KiteDelegate::sendLog(const std::string& resultCode) {
    const auto run = state_.runDevice();
    report_.sendLog(resultCode, logRun(run));
}

void KiteDelegate::downloadCanceledUIUpdate() {
    reboot_.stopRebootWait();
    state_.isUpgrading = false;
    state_.isDeviceDownloading = false;
    screens().downloadCanceledUIUpdate();
    if (!dockRunning_) setupPhoneDock();
}

void KiteDelegate::unexpectedErrorAlert(int code) {
    if (const char* name = failureName(code)) {
        logf("unexpectedErrorAlert %s", name);
        screens().flowFailed(code, name);
    } else {
        logf("unexpectedErrorAlert %d", code);
        screens().flowFailed(code, "");
    }
    // An upgrade's failure stays on its screen with the result view; the user leaves it.
    if (currentPage_ == kUpgradePage) {
        showUpgradeResult(cancelRequested_ ? upgradeCancelled() : upgradeFailure(code));
        return;
    }
    // A recovery that ends before anything was written: the user reads what happened, what it
    // means for the phone (in download mode it still cannot start; a phone that was running
    // still holds its data) and what to do next rather than the list (a cancel by the user goes
    // back to the list, where the phone is offered again).
    const auto run = state_.runDevice();
    if (currentPage_ == kRepairPage && !run.locationId.empty() && !cancelRequested_) {
        state_.isRepairing = false;
        showUpgradeResult(repairFailure(code, run.isEmDevice));
        return;
    }
    cancelRequested_ = false;
    didClickCancelButtonToReturn();
}

RunResult KiteDelegate::repairFailure(int code, bool inDownloadMode) {
    RunResult r;
    r.outcome = RunOutcome::Failed;
    r.repair = true;
    r.code = code;
    r.titleKey = "Kite_ResultRecoveryFailed";
    r.phoneKey = inDownloadMode ? "Kite_ResultPhoneStillInDownloadMode"
                                : "Kite_ResultRecoveryPhoneUnchanged";
    r.nextKey = "Kite_ResultNextRecoverAgain";
    r.actions = {RunAction::TryAgain, RunAction::Close};
    if (!inDownloadMode && code >= 0 && code <= 2) {
        // A phone that was running refused or missed the switch: it was never written.
        r.step = RunStep::Switch;
        r.whatKey = "Kite_ResultSwitchFailed";
        r.nextKey = "Kite_ResultNextRestartPhone";
        return r;
    }
    switch (code) {
        case 3:
            r.step = RunStep::Download;
            r.whatKey = "Kite_ResultRecoveryDownloadFailed";
            r.nextKey = "Kite_ResultNextRecoverAgainInternet";
            break;
        case 4:
        case 5:
            r.step = RunStep::Prepare;
            r.whatKey = "Kite_ResultRecoveryPrepareFailed";
            break;
        default:
            r.step = RunStep::Write;
            r.whatKey = "Kite_ResultRecoveryStartFailed";
            r.nextKey = "Kite_ResultNextReplugRecoverAgain";
            break;
    }
    return r;
}

RunResult KiteDelegate::upgradeFailure(int code) {
    RunResult r;
    r.outcome = RunOutcome::Failed;
    r.code = code;
    r.titleKey = "Kite_ResultUpdateFailed";
    r.phoneKey = "Kite_ResultPhoneUnchanged";
    r.nextKey = "Kite_ResultNextTryAgain";
    r.actions = {RunAction::TryAgain, RunAction::Close};
    switch (code) {
        case 3:
            r.step = RunStep::Download;
            r.whatKey = "Kite_ResultDownloadFailed";
            r.nextKey = "Kite_ResultNextCheckInternet";
            break;
        case 4:
        case 5:
            r.step = RunStep::Prepare;
            r.whatKey = "Kite_ResultPrepareFailed";
            break;
        case 0:
        case 1:
        case 2:
            r.step = RunStep::Switch;
            r.whatKey = "Kite_ResultSwitchFailed";
            r.nextKey = "Kite_ResultNextRestartPhone";
            break;
        default:
            // The flash broke off or stopped making progress: the phone keeps no working
            // software and can only be recovered.
            r.step = RunStep::Write;
            r.whatKey = code == 6 ? "Kite_ResultWriteStalled" : "Kite_ResultWriteFailed";
            r.phoneKey = "Kite_ResultPhoneNeedsRecovery";
            r.nextKey = "Kite_ResultNextRecover";
            r.actions = {RunAction::Recover, RunAction::Close};
            break;
    }
    return r;
}

RunResult KiteDelegate::upgradeCancelled() {
    RunResult r;
    r.outcome = RunOutcome::Cancelled;
    r.step = RunStep::Download;
    r.titleKey = "Kite_ResultUpdateCancelled";
    r.whatKey = "Kite_ResultDownloadCancelled";
    r.phoneKey = "Kite_ResultPhoneUnchanged";
    r.nextKey = "Kite_ResultNextResume";
    r.actions = {RunAction::TryAgain, RunAction::Close};
    return r;
}

RunResult KiteDelegate::upgradeSucceeded() {
    RunResult r;
    r.outcome = RunOutcome::Succeeded;
    r.step = RunStep::Restart;
    r.titleKey = "Kite_ResultUpdateSucceeded";
    r.whatKey = "Kite_ResultUpdateWritten";
    r.phoneKey = "Kite_ResultPhoneRestarting";
    r.nextKey = "Kite_ResultNextWaitForPhone";
    r.actions = {RunAction::Close};
    return r;
}

RunResult KiteDelegate::upgradePhoneNotBack() {
    RunResult r;
    r.outcome = RunOutcome::Failed;
    r.step = RunStep::Restart;
    r.titleKey = "Kite_ResultPhoneNotBackTitle";
    r.whatKey = "Kite_ResultPhoneNotBack";
    r.phoneKey = "Kite_ResultPhoneNotBackMeaning";
    r.nextKey = "Kite_ResultNextReconnectPhone";
    r.actions = {RunAction::Close};
    return r;
}

RunResult KiteDelegate::upgradeDisconnected() {
    RunResult r;
    r.outcome = RunOutcome::Failed;
    r.step = RunStep::Download;
    r.titleKey = "Kite_ResultUpdateStopped";
    r.whatKey = "Kite_ResultPhoneDisconnected";
    r.phoneKey = "Kite_ResultPhoneUnchanged";
    r.nextKey = "Kite_ResultNextPlugInAndStart";
    r.actions = {RunAction::Close};
    return r;
}

void KiteDelegate::showUpgradeResult(const RunResult& result) {
    cancelRequested_ = false;
    lastResultRepair_ = result.repair;
    logf("upgrade result: outcome %d, step %d, code %d", static_cast<int>(result.outcome),
         static_cast<int>(result.step), result.code);
    screens().showResult(result);
    // Nothing runs any more: nothing to cancel. Finish (the result's Close) stays only after a
    // success.
    screens().setCancelButtonEnable(false);
    if (result.outcome != RunOutcome::Succeeded) screens().setFinishButtonEnable(false);
}

void KiteDelegate::runStep(RunStep step) {
    if (step != RunStep::Write) {
        erasedMarked_ = false;
    } else if (!erasedMarked_ && state_.isRepairing) {
        // From the first write on, the phone's data is gone: its backup may now go back (and
        // only now: a repair that stopped before this left the phone as it was).
        erasedMarked_ = true;
        const auto run = state_.runDevice();
        if (!run.isEmDevice && sessions_.markErased(run.model, run.IMEI, main().clock().now()))
            logf("the phone %s %s is being written: its backup waits to be restored",
                 run.model.c_str(), run.IMEI.c_str());
    }
    if (step == step_) return;
    step_ = step;
    screens().showRunStep(step);
}

void KiteDelegate::didClickResultAction(RunAction action) {
    logf("result action %d", static_cast<int>(action));
    runStep(RunStep::None);
    const bool repair = std::exchange(lastResultRepair_, false);
    switch (action) {
        case RunAction::TryAgain: {
            const auto run = state_.runDevice();
            auto listed = devices_.device(run.locationId);
            if (run.locationId.empty() || !listed) {
                // The phone is gone meanwhile: the list shows what is connected.
                didClickFinishButton();
                return;
            }
            if (repair) {
                // The recovery again, from its own screen (its ready view stays if the user
                // declines the warning).
                currentPage_ = kRepairPage;
                repairAssistant();
                screens().showView(ScreenView::ReadyToStartRepair);
                state_.setRunDevice(*listed);
                repair_.didClickStartRepairButton(*listed);
                return;
            }
            upgrade_.didClickStartUpdateButton(*listed);
            return;
        }
        case RunAction::Recover:
        case RunAction::Close:
            didClickFinishButton();
            return;
    }
}

bool KiteDelegate::holdPhone(const UIDeviceInfo& device) {
    if (device.locationId.empty()) return true;
    if (holdsPhone(device.locationId)) return true;
    releasePhone();
    std::string name;
    for (const char c : device.locationId)
        name += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.') ? c : '_';
    auto lock = std::make_unique<FileLock>(
        joinPath(joinPath(env_.settings->appSupportDir, ".phones"), name + ".lock"));
    if (!lock->tryExclusive()) {
        const auto holder = lock->holder();
        logf("phone %s is in use by %s: this run leaves it alone", device.locationId.c_str(),
             holder.empty() ? "another program" : holder.c_str());
        popup(popups::phoneInUse(holder));
        return false;
    }
    lock->setHolder(format("%s, process %d", program_invocation_short_name,
                           static_cast<int>(::getpid())));
    phoneLock_ = std::move(lock);
    phoneLockLocation_ = device.locationId;
    logf("phone %s held by this run", device.locationId.c_str());
    return true;
}

void KiteDelegate::releasePhone() {
    if (!phoneLock_) return;
    logf("phone %s released", phoneLockLocation_.c_str());
    phoneLock_.reset();
    phoneLockLocation_.clear();
}

void KiteDelegate::didClickCancelButtonToReturn() {
    state_.isRepairing = false;
    // Back on the list the run is over: its package is free for others to remove, its phone for
    // other programs.
    if (!state_.isDeviceDownloading) {
        cache_.releasePackage();
        releasePhone();
        // The list's choice, greyed while a phone in download mode was written, comes back:
        // after a recovery it stayed greyed for every phone until Kite was quit.
        screens().connectUIForDeviceDownloadingTime();
    }
    currentPage_ = 0;
    isActiveView_ = false;
    step_ = RunStep::None;
    screens().showScreen(Screen::DeviceList);
    // Back on the list nothing runs that Cancel or Finish could end; a phone can be chosen again
    // unless a run still writes one.
    if (!state_.isDeviceDownloading && !state_.isWebDownloading) {
        screens().setCancelButtonEnable(false);
        screens().setFinishButtonEnable(false);
    }
    screens().setNextButtonEnable(!state_.isDeviceDownloading && !state_.isUpgrading);
}

bool KiteDelegate::isInternetAvaiable() {
    if (env_.internetReachable && env_.internetReachable()) return true;
    popup(popups::noInternetConnectionWarning());
    return false;
}

void KiteDelegate::notifyDeviceDownloadError(bool repair) {
    const auto location = state_.runDevice().locationId;
    // Whether firmware was being written when the flash failed; the flag belongs to this run.
    const bool flashed = state_.isDeviceFlashing.exchange(false);
    // The run is over: its flags are cleared and the connection service runs again, so that the
    // phone is seen when it comes back in download mode.
    state_.isRepairing = false;
    downloadCanceledUIUpdate();
    if (!location.empty()) {
        logf("device download failed (%s), phone removed from the lists: %s",
             repair ? "repair" : "upgrade", location.c_str());
        devices_.remove(location);
        screens().removeDeviceItemWithLocationId(location);
        screens().disconnectedDevice(location);
    }
    // The upgrade screen says that writing failed and that the phone needs recovering; the
    // phone comes back in download mode as a repair device meanwhile.
    if (!repair && currentPage_ == kUpgradePage) {
        showUpgradeResult(upgradeFailure(7));
        return;
    }
    if (location.empty()) return;
    // The repair screen tells the user the repair failed and, after a first failure, offers
    // another attempt.
    if (repair && repair_.disconnectedDuringRepair(flashed)) return;
    didClickCancelButtonToReturn();
}

void KiteDelegate::cancelBinaryWebDownload() {
    upgrade_.dropDownloadRetry();
    const bool requested = state_.isWebDownloading.exchange(false);
    const auto location = state_.runDevice().locationId;
    // Until the server has answered the download's first request the plugin has no download to
    // stop: the cancel is kept and sent again once the download runs (its end, or the next
    // download's start, clears it).
    if (!location.empty() && !env_.server.VelaPluginDownloadCancel(location) && requested) {
        logf("web download still starting: the cancel goes once it runs");
        state_.webDownloadCancelPending = true;
    }
}

void KiteDelegate::resendWebDownloadCancel() {
    // A download that reports progress is registered until it ends: a false answer here means it
    // has ended, and its end event is on its way.
    const auto location = state_.runDevice().locationId;
    if (!location.empty()) env_.server.VelaPluginDownloadCancel(location);
}

int KiteDelegate::popup(const Popup& p) {
    if (main().isMainThread()) return screens().popup(p);
    int answer = p.safeAnswer;  // Kite ending before the user answered: the safe answer
    askCalls_.call([&] { answer = screens().popup(p); });
    return answer;
}

void KiteDelegate::status(const std::string& key, bool forRepair) {
    state_.updateRunDevice([&](UIDeviceInfo& r) { r.statusText = key; });
    screens().updateInfoText(key, forRepair);
}

void KiteDelegate::startFlowThread(std::function<void()> body) {
    // After the step before it, but without waiting for it here: that step may be waiting on this
    // (the main) thread, for a popup's answer or to hand over a plugin event.
    flowThread_.post(std::move(body));
}

// --- plugin event steps ---

void KiteDelegate::decryptFirmwareFileCanceld() {
    upgrade_.decryptFirmwareFileCanceld();
}
void KiteDelegate::unzipFirmwareFileCanceld() {
    upgrade_.unzipFirmwareFileCanceld();
}
void KiteDelegate::modeCheangeCanceled() {
    upgrade_.modeCheangeCanceled();
}
void KiteDelegate::velaInitCanceled() {
    upgrade_.velaInitCanceled();
}
void KiteDelegate::binaryWebDownCompleted(const std::string& path) {
    upgrade_.binaryWebDownCompleted(path);
}
void KiteDelegate::downloadBinaryCanceled() {
    upgrade_.downloadBinaryCanceled();
}
void KiteDelegate::webDownloadFailed(int code) {
    upgrade_.webDownloadFailed(code);
}
void KiteDelegate::upgradeDeviceUICompleted() {
    lastUpdate_ = true;
    upgrade_.upgradeDeviceUICompleted();
}
void KiteDelegate::repairDeviceUICompleted() {
    repair_.repairDeviceUICompleted();
}
void KiteDelegate::upgradeDeviceUIError() {
    upgrade_.upgradeDeviceUIError();
}
void KiteDelegate::repairDeviceUIError() {
    repair_.repairDeviceUIError();
}
void KiteDelegate::resetUpgradeDeviceForceCloseErrorForCheck() {
    upgrade_.resetUpgradeDeviceForceCloseErrorForCheck();
}
void KiteDelegate::setUpgradeDeviceForceCloseErrorForCheck() {
    upgrade_.setUpgradeDeviceForceCloseErrorForCheck();
}
void KiteDelegate::disconnectUIForDeviceDownloadingTime() {
    screens().disconnectUIForDeviceDownloadingTime();
}
void KiteDelegate::connectUIForDeviceDownloadingTime() {
    screens().connectUIForDeviceDownloadingTime();
}
bool KiteDelegate::checkForShowViewsOfRestore() {
    return bnr_.checkForShowViewsOfRestore();
}
void KiteDelegate::showWaitingDeviceRebootView(const std::string& phoneName) {
    screens().showView(ScreenView::WaitingDeviceReboot, phoneName);
}
bool KiteDelegate::isUpdateToNOS() {
    return upgrade_.isUpdateToNOS();
}
void KiteDelegate::showMtpModePopup(bool newerOs) {
    popup(popups::mtpModeWarning(newerOs));
}
void KiteDelegate::setProgressValue(double percent) {
    screens().setProgressValue(percent);
}
void KiteDelegate::setCancelButtonEnable(bool enabled) {
    screens().setCancelButtonEnable(enabled);
}
void KiteDelegate::restartFlashingWatchdog() {
    reboot_.cleanCheckDeviceDownloadTimer();
    reboot_.startCheckDeviceDownloadtimer();
}

// --- reboot wait steps ---

void KiteDelegate::disconnectedDevice(const std::string& locationId) {
    const auto run = state_.runDevice();
    if (!locationId.empty() && bnr_.bnrLocationId() == locationId) {
        screens().disconnectedDevice(locationId);
        state_.updateRunDevice([&](UIDeviceInfo& r) {
            if (r.locationId == locationId) r.locationId.clear();
        });
        bnr_.phoneGone(locationId);
        return;
    }
    if (!locationId.empty() && run.locationId == locationId && !state_.isDeviceDownloading) {
        if (state_.isRepairing && bnr_.bnrLocationId().empty()) {
            repair_.disconnectedDuringRepair(false);
        } else if (state_.isUpgrading) {
            upgrade_.disconnectedDuringUpgrade();
        }
        state_.updateRunDevice([](UIDeviceInfo& r) { r.locationId.clear(); });
    }
    screens().disconnectedDevice(locationId);
}
void KiteDelegate::removeDeviceListEntry(const std::string& locationId) {
    devices_.remove(locationId);
    screens().removeDeviceItemWithLocationId(locationId);
}
void KiteDelegate::repairRestore(const std::optional<std::string>& backupPath) {
    state_.isRepairing = true;
    bnr_.repairRestore(backupPath);
}
void KiteDelegate::upgradeCompletedUITimeout() {
    upgrade_.upgradeCompletedUITimeout();
}
void KiteDelegate::upgradePhoneNotBack(const std::string& locationId) {
    // The greyed entry of the restarting phone goes; the phone is listed again when it comes.
    devices_.remove(locationId);
    screens().removeDeviceItemWithLocationId(locationId);
    if (state_.isUpgrading || state_.isRepairing || state_.isDeviceDownloading ||
        !bnr_.bnrLocationId().empty()) {
        // Another run has the screens: it is not interrupted; the log keeps the word.
        logf("the updated phone at %s did not come back; another run is under way",
             locationId.c_str());
        return;
    }
    currentPage_ = kUpgradePage;
    isActiveView_ = true;
    showUpgradeResult(upgradePhoneNotBack());
}

// --- backup steps ---

void KiteDelegate::repairDeviceUIStatus(const std::string& key) {
    status(key, true);
}
void KiteDelegate::enableFinishButton() {
    screens().setFinishButtonEnable(true);
}
void KiteDelegate::popupBackupFailWarning() {
    popup(popups::backupFailWarning());
}
void KiteDelegate::popupRestoreFailWarning() {
    popup(popups::restoreFailWarning());
}
int KiteDelegate::popupCancelled(const std::string& text) {
    Popup p = popups::backupCancelled();
    p.text = text;
    return popup(p);
}
void KiteDelegate::showDeviceList() {
    didClickCancelButtonToReturn();
}
void KiteDelegate::repairStep1() {
    repair_.repairStep1();
}
int KiteDelegate::ask(const Popup& p) {
    return popup(p);
}
void KiteDelegate::continueAfterBackup(const nlohmann::json& items) {
    repair_.confirmEraseAfterBackup(items, true);
}
void KiteDelegate::retryBackup(const nlohmann::json& items) {
    repair_.repairContinue(0, items);
}
void KiteDelegate::cancelRepair() {
    bnr_.setNeedRestore(false);
    state_.isBackupCancel = false;
    state_.isRestoreCancel = false;
    downloadCanceledUIUpdate();
    didClickCancelButtonToReturn();
}
void KiteDelegate::terminateAfterTransfer() {
    if (report_.logUploadCount() < 1) {
        terminateNow();
        return;
    }
    state_.exitAfterLogUpload = true;
}

// --- connection steps ---

std::optional<std::string> KiteDelegate::rootingCheckForEMDevice(const std::string& locationId) {
    return inform_.rootingCheckForEMDevice(locationId);
}
bool KiteDelegate::addDeviceItem(const nlohmann::json& entry) {
    const bool added = devices_.add(entry);
    screens().addDeviceItem(entry);
    return added;
}
void KiteDelegate::removeDeviceItemWithLocationId(const std::string& locationId) {
    devices_.remove(locationId);
    screens().removeDeviceItemWithLocationId(locationId);
}
void KiteDelegate::connectedDevice(const nlohmann::json& entry) {
    screens().connectedDevice(entry, false);
    // A phone with a backup not yet put back is offered its restore, whatever ended the repair
    // (a failed switch, a repair from download mode, a restart of Kite). Asked after the
    // connection's own steps have run.
    const auto location = jsonString(entry, "ui_locationId");
    main().post([this, location] {
        if (auto device = devices_.device(location)) {
            if (repair_.offerPendingRestore(*device)) return;
            // Backups left unfinished by a stop or a kill: keep or remove.
            if (auto still = devices_.device(location)) repair_.offerPartialBackupRemoval(*still);
        }
    });
}
void KiteDelegate::connectedEmDevice(const nlohmann::json& entry) {
    screens().connectedDevice(entry, true);
}
void KiteDelegate::loadDeviceList(bool) {}
void KiteDelegate::closeAllPopupForDisconnect() {
    screens().closeAllPopupForDisconnect();
}
void KiteDelegate::popupDeviceLockedWarning() {
    popup(popups::deviceLockedWarning());
}
void KiteDelegate::sendParamToAlmostDoneView(const nlohmann::json& deviceInfo) {
    repair_.setAlmostDoneInfo(deviceInfo);
    screens().sendParamToAlmostDoneView(deviceInfo);
}

}  // namespace brx::kite
