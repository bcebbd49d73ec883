/*
 * Runs the agent's periodic round in two stages: a software check that may hand Wren over to the
 * updater, then a firmware check of the registry's phones through a FirmwareDownController.
 * passFlag_ records which stage the next timer tick runs, so a round that waits for Kite resumes
 * at the device check. While a check runs, the timer is cancelled; endRound() or restartTimer()
 * starts it again, and then only when automatic checks are on. firmDown_ holds the single running
 * controller, which also serves the menu's interactive check.
 */
#include "wren/core/periodic_checks.h"

#include "platform/log.h"

namespace brx::wren {

void PeriodicChecks::startAutoBinaryUpdateCheckTimer(bool immediateFire) {
    // Cancelling first keeps only one timer alive when this is called again.
    cleanAutoBinaryUpdateCheckTimer();
    timer_ = env_.main->startTimer(env_.timerInterval, true, [this] { checkForUpgrade(); });
    if (immediateFire) checkForUpgrade();
}

void PeriodicChecks::cleanAutoBinaryUpdateCheckTimer() {
    if (timer_ != 0) env_.main->cancelTimer(timer_);
    timer_ = 0;
}

void PeriodicChecks::checkForUpgrade() {
    // Kite works with the phones itself, so the tick does nothing and the existing timer stays as
    // it is.
    if (env_.isKiteRunning && env_.isKiteRunning()) return;
    if (env_.resend) env_.resend->sendSendingFailLogStart();
    if (passFlag_)
        checkForDeviceSoftwareUpdate(false);
    else
        checkForSoftwareUpdate(false);
}

void PeriodicChecks::checkForSoftwareUpdate(bool interactive) {
    // Automatic checks respect the stored time stamps; the menu's check always runs.
    if (!interactive && !env_.checkTimes->isTimeToAutocheck(CheckTimes::kSoft)) return;
    cleanAutoBinaryUpdateCheckTimer();
    if (env_.startSoftwareCheck)
        env_.startSoftwareCheck(!interactive);
    else
        updateKitePackageFinished({}, {}, !interactive);  // nothing checks: the round goes on
}

// A silent check goes on to the device stage. An interactive one only restarts the timer and never
// starts a device check.
void PeriodicChecks::updateKitePackageFinished(const std::vector<std::string>& files,
                                               const std::vector<std::string>& versions,
                                               bool silent) {
    if (!files.empty() && !versions.empty() && handOverToUpdater(files, versions, silent)) return;
    if (silent) return continueRoundWithDeviceCheck();
    restartTimer();
}

// The refusal text wins over a failed launch. arguments[1..3] always exist, because
// wrenUpdaterArguments returns four entries.
bool PeriodicChecks::handOverToUpdater(const std::vector<std::string>& files,
                                       const std::vector<std::string>& versions, bool silent) {
    const auto arguments = wrenUpdaterArguments(files, versions, silent);
    logf("WrenUpdater execution (%s : %s : %s)", arguments[1].c_str(), arguments[2].c_str(),
         arguments[3].c_str());
    std::string why = env_.handOverRefusal ? env_.handOverRefusal(files) : std::string();
    if (why.empty() && !(env_.launchWrenUpdater && env_.launchWrenUpdater(arguments)))
        why = "Wren Updater could not be started";
    if (why.empty()) {
        logf("%s", "Kite Package need to upgrade. Wren will be terminated.");
        if (env_.terminate) env_.terminate();
        return true;
    }
    // The agent never goes away without a successor: it stays and says why.
    logf("WrenUpdater execution fail : %s", why.c_str());
    logf("%s", "Wren keeps running with the installed versions");
    if (env_.screens) env_.screens->alert({"WREN_UpdaterNotStarted", {why}});
    return false;
}

void PeriodicChecks::continueRoundWithDeviceCheck() {
    passFlag_ = true;
    if (env_.isKiteRunning && env_.isKiteRunning()) {
        // Kite works with the phones now: the device check waits for the next tick.
        logf("%s", "device check postponed: Kite is running");
        // passFlag_ is already true, so the next tick calls checkForDeviceSoftwareUpdate directly.
        return restartTimer();
    }
    // False means no run was started, so the round ends here. Otherwise firmwareDownFinished ends
    // it.
    if (!checkForDeviceSoftwareUpdate(false)) endRound();
}

void PeriodicChecks::endRound() {
    passFlag_ = false;
    if (!env_.checkTimes->writeNow()) logf("%s", "the check time stamps could not be written");
    restartTimer();
}

void PeriodicChecks::restartTimer() {
    if (env_.autoCheckForUpgrade && env_.autoCheckForUpgrade())
        startAutoBinaryUpdateCheckTimer(false);
}

// True means a run is going on, whether started here or earlier, and the caller must not end the
// round.
bool PeriodicChecks::checkForDeviceSoftwareUpdate(bool interactive,
                                                  std::optional<std::vector<std::string>> info) {
    env_.registry->reLoadDeviceInfoFile();
    // The menu's check runs also without phones: its window says that none is known yet.
    if (env_.registry->devices().empty() && !interactive) return false;
    if (interactive && firmDown_) {
        firmDown_->displayDownloadStat();
        return true;
    }
    // An automatic tick during a run leaves the round to that run.
    if (firmDown_) return true;  // one run at a time
    if (!interactive && !env_.checkTimes->isTimeToAutocheck(CheckTimes::kDev)) return false;
    cleanAutoBinaryUpdateCheckTimer();
    FirmwareDownController::Request request;
    request.silent = !interactive;
    // A given list narrows only an interactive check; an empty list means every phone.
    if (interactive && info && !info->empty()) request.info = std::move(info);
    firmDown_ = env_.makeFirmwareDown(std::move(request));
    firmDown_->setFinished([this] { firmwareDownFinished(); });
    firmDown_->start();
    return true;
}

void PeriodicChecks::firmwareDownFinished() {
    // The controller may still be on its way out of the call that ended it.
    env_.main->post([keep = std::move(firmDown_)] {});
    firmDown_.reset();
    endRound();
}

// For example, files {"a","b"}, versions {"1.2"} and silent give {"CALLER:WREN", "MESSAGE:a:b",
// "MESSAGE2:1.2", "MESSAGE3:SILENTMODE"}. Empty lists give a bare "MESSAGE" or "MESSAGE2".
std::vector<std::string> PeriodicChecks::wrenUpdaterArguments(
    const std::vector<std::string>& files, const std::vector<std::string>& versions, bool silent) {
    std::string message = "MESSAGE", message2 = "MESSAGE2";
    for (const auto& f : files) message += ":" + f;
    for (const auto& v : versions) message2 += ":" + v;
    return {"CALLER:WREN", message, message2,
            std::string("MESSAGE3:") + (silent ? "SILENTMODE" : "VERBOSEMODE")};
}

}  // namespace brx::wren
