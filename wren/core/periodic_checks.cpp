#include "wren/core/periodic_checks.h"

#include "platform/log.h"

namespace brx::wren {

void PeriodicChecks::startAutoBinaryUpdateCheckTimer(bool immediateFire) {
    cleanAutoBinaryUpdateCheckTimer();
    timer_ = env_.main->startTimer(env_.timerInterval, true, [this] { checkForUpgrade(); });
    if (immediateFire) checkForUpgrade();
}

void PeriodicChecks::cleanAutoBinaryUpdateCheckTimer() {
    if (timer_ != 0) env_.main->cancelTimer(timer_);
    timer_ = 0;
}

void PeriodicChecks::checkForUpgrade() {
    if (env_.isKiteRunning && env_.isKiteRunning()) return;
    if (env_.resend) env_.resend->sendSendingFailLogStart();
    if (passFlag_)
        checkForDeviceSoftwareUpdate(false);
    else
        checkForSoftwareUpdate(false);
}

void PeriodicChecks::checkForSoftwareUpdate(bool interactive) {
    if (!interactive && !env_.checkTimes->isTimeToAutocheck(CheckTimes::kSoft)) return;
    cleanAutoBinaryUpdateCheckTimer();
    if (env_.startSoftwareCheck) env_.startSoftwareCheck(!interactive);
}

void PeriodicChecks::updateKitePackageFinished(const std::vector<std::string>& files,
                                               const std::vector<std::string>& versions,
                                               bool silent) {
    if (!files.empty() && !versions.empty()) {
        const auto arguments = wrenUpdaterArguments(files, versions, silent);
        logf("WrenUpdater execution (%s : %s : %s)", arguments[1].c_str(), arguments[2].c_str(),
             arguments[3].c_str());
        if (!env_.launchWrenUpdater || !env_.launchWrenUpdater(arguments))
            logf("WrenUpdater execution fail : %s", "launch failed");
        logf("%s", "Kite Package need to upgrade. Wren will be terminated.");
        if (env_.terminate) env_.terminate();
        return;
    }
    if (silent) {
        passFlag_ = true;
        return checkForUpgrade();
    }
    if (env_.autoCheckForUpgrade && env_.autoCheckForUpgrade())
        startAutoBinaryUpdateCheckTimer(false);
}

void PeriodicChecks::checkForDeviceSoftwareUpdate(bool interactive,
                                                  std::optional<std::vector<std::string>> info) {
    env_.registry->reLoadDeviceInfoFile();
    // The menu's check runs also without phones: its window says that none is known yet.
    if (env_.registry->devices().empty() && !interactive) return;
    if (interactive && firmDown_) {
        firmDown_->displayDownloadStat();
        return;
    }
    if (firmDown_) return;  // one run at a time
    if (!interactive && !env_.checkTimes->isTimeToAutocheck(CheckTimes::kDev)) return;
    cleanAutoBinaryUpdateCheckTimer();
    FirmwareDownController::Request request;
    request.silent = !interactive;
    if (interactive && info && !info->empty()) request.info = std::move(info);
    firmDown_ = env_.makeFirmwareDown(std::move(request));
    firmDown_->setFinished([this] { firmwareDownFinished(); });
    firmDown_->start();
}

void PeriodicChecks::firmwareDownFinished() {
    // The controller may still be on its way out of the call that ended it.
    env_.main->post([keep = std::move(firmDown_)] {});
    firmDown_.reset();
    passFlag_ = false;
    env_.checkTimes->writeNow();
    if (env_.autoCheckForUpgrade && env_.autoCheckForUpgrade())
        startAutoBinaryUpdateCheckTimer(false);
}

std::vector<std::string> PeriodicChecks::wrenUpdaterArguments(
    const std::vector<std::string>& files, const std::vector<std::string>& versions, bool silent) {
    std::string message = "MESSAGE", message2 = "MESSAGE2";
    for (const auto& f : files) message += ":" + f;
    for (const auto& v : versions) message2 += ":" + v;
    return {"CALLER:WREN", message, message2,
            std::string("MESSAGE3:") + (silent ? "SILENTMODE" : "VERBOSEMODE")};
}

}  // namespace brx::wren
