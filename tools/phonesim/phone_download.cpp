// Phone: the way into download mode, the download-mode service and the reboot after a flash.
#include "platform/log.h"
#include "tools/phonesim/phone.h"

namespace brx::phonesim {

namespace {
// Quiet time on the port before a phone takes a new flash after a failed one.
constexpr int kSettleAfterFailureMs = 100;
}  // namespace

bool Phone::switchToDownload(std::string& error) {
    if (state_ != PhoneState::Normal) {
        error = state_ == PhoneState::Locked ? "the phone is locked"
                                             : std::string("the phone is ") + stateName(state_);
        return false;
    }
    leaveBus();
    state_ = PhoneState::Switching;
    bootsToDownload_ = true;
    const unsigned epoch = epoch_;
    host_.after(config_.modeChangeDelayMs, [this, epoch] {
        if (epoch != epoch_ || state_ != PhoneState::Switching) return;
        std::string failure;
        if (!appear(failure))
            logf("phonesim: %s cannot enter download mode: %s", config_.id.c_str(),
                 failure.c_str());
    });
    return true;
}

bool Phone::reboot(std::string& error) {
    if (state_ != PhoneState::Download) {
        error = "not in download mode";
        return false;
    }
    leaveBus();
    state_ = PhoneState::Rebooting;
    bootsToDownload_ = false;
    const unsigned epoch = epoch_;
    host_.after(config_.rebootDelayMs, [this, epoch] {
        if (epoch != epoch_ || state_ != PhoneState::Rebooting) return;
        std::string failure;
        if (!appear(failure))
            logf("phonesim: %s cannot come back: %s", config_.id.c_str(), failure.c_str());
    });
    return true;
}

void Phone::startDownloadService(int settleMs) {
    DownloadTarget::Options options;
    options.storeFolder = host_.storeFolder(*this);
    options.deviceName = config_.model;
    for (const auto& [command, answer] :
         {std::pair{"DVIF", &config_.dvifAnswer}, {"ROOTING", &config_.rootingAnswer}}) {
        // A phone that keeps quiet still takes the command in (an empty answer), so the next
        // command is recognised on its own.
        options.checkAnswers[command] =
            checkAnswerBytes(*answer, command, config_).value_or(Bytes{});
    }
    download_ = std::make_unique<DownloadService>(
        port_.fd(), std::move(options), config_.flashFault, [this] { host_.wake(); }, settleMs);
    if (!download_->running()) {
        logf("phonesim: %s cannot serve its download-mode port", config_.id.c_str());
        download_.reset();
    }
}

void Phone::stopDownloadService() {
    if (!download_) return;
    const TargetReport report = download_->stopAndTake();
    download_.reset();
    takeReport(report);
}

bool Phone::releaseCommit() {
    if (!download_) return false;
    download_->release();
    return true;
}

void Phone::downloadSettingsChanged() {
    if (state_ != PhoneState::Download) return;
    // A flash that has just ended is handled as such (a completed one reboots the phone).
    if (download_ && download_->finished()) {
        onDownloadEnded();
        return;
    }
    stopDownloadService();
    startDownloadService();
}

void Phone::takeReport(const TargetReport& report) {
    // A service that got no flash has nothing to tell: stopped while idle, or a host's late
    // ERROR or ABORT about a flash that had already ended.
    const bool flashed = report.outcome == TargetReport::Outcome::Completed ||
                         report.bytesReceived > 0 || !report.firmwareVersion.empty() ||
                         !report.pitName.empty();
    if (!flashed) return;
    lastFlash_ = report;
    ++flashCount_;
    config_.flashFault = {};  // a flash fault is for one flash
    if (report.outcome == TargetReport::Outcome::Completed) {
        // Written and committed: the phone boots normally from now on, whatever comes next.
        bootsToDownload_ = false;
        if (!report.firmwareVersion.empty())
            config_.version = config_.hidVersion = report.firmwareVersion;
        host_.flashCompleted(*this, report);
    }
    logf("phonesim: %s flash %s (%llu bytes)%s%s", config_.id.c_str(),
         targetOutcomeName(report.outcome), static_cast<unsigned long long>(report.bytesReceived),
         report.error.empty() ? "" : ": ", report.error.c_str());
}

void Phone::onDownloadEnded() {
    if (!download_ || !download_->finished()) return;
    const TargetReport report = download_->stopAndTake();
    download_.reset();
    takeReport(report);
    std::string error;
    switch (report.outcome) {
        case TargetReport::Outcome::Completed:
            reboot(error);
            break;
        case TargetReport::Outcome::Vanished:
            // The cable is out; plugged again, the half-flashed phone shows up in download mode.
            leaveBus();
            state_ = PhoneState::Unplugged;
            break;
        default:
            // Still in download mode: ready for the next attempt once the failed one has
            // stopped arriving.
            if (state_ == PhoneState::Download) startDownloadService(kSettleAfterFailureMs);
            break;
    }
}

}  // namespace brx::phonesim
