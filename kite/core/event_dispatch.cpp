/*
 * Receives the server plugin's events and turns them into state changes, logs, timings, registry
 * changes and screen steps. VelaPluginEvent names the tag, then files device-check and server-info
 * answers in the shared KiteState under their location key, where queries such as SupportCheck's
 * wait for them. It routes upload and download events to the finishing, failure and progress
 * handlers. Screen steps reach the main thread through onMain, which logs a dropped step, or
 * through a plain post for the bar and the cancel button. The registry is changed only inside
 * main-thread tasks.
 */
#include "kite/core/event_dispatch.h"

#include <algorithm>
#include <cctype>

#include "common/registry/imei.h"
#include "platform/log.h"
#include "vela/common/event_tags.h"

namespace brx::kite {
namespace {

// A value as the log shows it.
// The upload's mode-change event that follows a decryption or unpacking failure.
constexpr const char* kPreparationFailed = "unzip  fail";

// Null shows as "(null)", a text without quotes, anything else as its JSON dump.
std::string text(const nlohmann::json& v) {
    if (v.is_null()) return "(null)";
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
}

// Location ids arrive as text; numbers are accepted as their decimal text.
std::string locationKey(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    // Integer ids become decimal text, so a numeric id files under the same key as its text form.
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    return text(v);
}

double number(const nlohmann::json& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
        // An unparsable text gives 0 instead of throwing, as does a value that is neither number
        // nor text; "12abc" gives 12, since stod stops at the first non-digit.
        try {
            return std::stod(v.get<std::string>());
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

}  // namespace

bool needsMtpModeFor(const std::string& latestOsVersion) {
    std::string lower = latestOsVersion;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Case is ignored, and everything from the first "(" on is dropped: "Nougat(7.0)" gives
    // "nougat", which needs MTP mode.
    const auto name = lower.substr(0, lower.find('('));
    return name == "marshmallow" || name == "nougat";
}

std::string phoneNameFromDescription(const std::string& description) {
    // "Phone A (model)" gives "Phone A"; a description without "(" is only trimmed.
    return trimmed(description.substr(0, description.find('(')));
}

EventDispatch::EventDispatch(KiteState& state, KiteFlowSteps& steps, MainThread& main,
                             FirmwareCache& cache, LogReport& report, PhaseTimes& times,
                             DeviceManager& registry)
    : state_(state),
      steps_(steps),
      main_(main),
      cache_(cache),
      report_(report),
      times_(times),
      registry_(registry),
      calls_(main) {}

void EventDispatch::onMain(MainThread::Task task) {
    // A dropped step is only logged, and the event's handling goes on.
    if (!calls_.call(std::move(task))) logLine("an event's step dropped: Kite is ending");
}

LogRun EventDispatch::logRun() const {
    return LogRun{nullptr, state_.isUpgrading.load(), state_.isRepairing.load()};
}

void EventDispatch::VelaPluginEvent(const void* sender, std::int32_t tag,
                                    const nlohmann::json& value1, const nlohmann::json& value2) {
    // An unknown tag is logged in hex and otherwise ignored.
    const auto name = velaEventTagName(tag);
    if (!name) {
        logf("VelaPluginEvent %x, %s, %s", static_cast<unsigned>(tag), text(value1).c_str(),
             text(value2).c_str());
        return;
    }
    logf("VelaPluginEvent[%p] %s %s %s", sender, name->c_str(), text(value1).c_str(),
         text(value2).c_str());
    const bool both = !value1.is_null() && !value2.is_null();
    // runLog points at the local copy of the run device only while one is set, so a report may
    // carry no device; the pointer lasts only for this call.
    const auto run = state_.runDevice();
    auto runLog = logRun();
    runLog.runDevice = state_.hasRunDevice() ? &run : nullptr;

    switch (tag) {
        case VELADEVICE_CHECK_SUCCESS:
            // A null result is filed as an empty text, so the location still gets an answer.
            state_.devResult.replace(locationKey(value1),
                                     value2.is_null() ? nlohmann::json("") : value2);
            break;
        case VELADEVICE_CHECK_FAIL:
            logf("VELADEVICE_CHECK_FAIL %s", text(value1).c_str());
            state_.devResult.replace(locationKey(value1), "!ERROR!");
            break;
        case VELADEVICE_UPLOAD_SUCCESS:
            flashingFinished();
            break;
        case VELADEVICE_UPLOAD_DEC_FAIL:
            // Both preparation failures delete the cancelled download file, report their own code,
            // then show the cancel step; the init failure leaves the file in place.
            cache_.downloadCanceledFileDelete(runLog.runDevice);
            report_.sendLog(LogReport::kDecryptionFailed, runLog);
            onMain([this] { steps_.decryptFirmwareFileCanceld(); });
            break;
        case VELADEVICE_UPLOAD_ZIP_FAIL:
            cache_.downloadCanceledFileDelete(runLog.runDevice);
            report_.sendLog(LogReport::kUnpackingFailed, runLog);
            onMain([this] { steps_.unzipFirmwareFileCanceld(); });
            break;
        case VELADEVICE_UPLOAD_MODE_FAIL:
            if (text(value2) == kPreparationFailed) {
                // The plugin follows a failed decryption or unpacking with this event; that
                // failure was already reported and shown with its own code.
                logf("mode change event after a preparation failure: already handled");
                break;
            }
            cache_.downloadCanceledFileDelete(runLog.runDevice);
            report_.sendLog(LogReport::kModeChangeFailed, runLog);
            onMain([this] { steps_.modeCheangeCanceled(); });
            break;
        case VELADEVICE_UPLOAD_INIT_FAIL:
            report_.sendLog(LogReport::kInitFailed, runLog);
            onMain([this] { steps_.velaInitCanceled(); });
            break;
        case VELADEVICE_UPLOAD_SEND_FAIL:
            flashingFailed();
            break;
        case VELADEVICE_UPLOAD_DEC_PRGS:
            progressForDecrypt(number(value1), number(value2));
            break;
        case VELADEVICE_UPLOAD_ZIP_PRGS:
            progressForUnzip(number(value1), number(value2));
            break;
        case VELADEVICE_UPLOAD_MODE_PRGS:
            progressForModeChange(number(value1), number(value2));
            break;
        case VELADEVICE_UPLOAD_SEND_PRGS:
            state_.isDeviceFlashing = true;
            progressForDeviceDownload(number(value1), number(value2));
            break;
        case VELASERVER_INFO_SUCCESS:
            // Only events carrying both a location and an answer are filed.
            if (!both) break;
            state_.srvResult.file(locationKey(value1), value2);
            // The MTP flag follows the latest answer: an object without a text "LATEST_OS_VERSION"
            // clears it, while a non-object answer leaves it unchanged.
            if (value2.is_object()) {
                const auto os = value2.find("LATEST_OS_VERSION");
                state_.isNeedChangeMTPMode = os != value2.end() && os->is_string() &&
                                             needsMtpModeFor(os->get<std::string>());
            }
            break;
        case VELASERVER_INFO_FAIL:
            // Failures are filed too, so a waiting query decides on the error value instead of
            // timing out.
            if (both) state_.srvResult.file(locationKey(value1), value2);
            break;
        case VELASERVER_DOWNLOAD_SUCCESS: {
            // A finished or failed download drops any pending cancel request and disables the
            // cancel button.
            state_.webDownloadCancelPending = false;
            main_.post([this] { steps_.setCancelButtonEnable(false); });
            times_.endTimeintervalForWebDownload();
            if (both) {
                const auto path = text(value2);
                onMain([this, path] { steps_.binaryWebDownCompleted(path); });
            }
            break;
        }
        case VELASERVER_DOWNLOAD_FAIL:
            state_.webDownloadCancelPending = false;
            main_.post([this] { steps_.setCancelButtonEnable(false); });
            if (both) {
                // A code that is not an integer is passed on as -1.
                const int code = value2.is_number_integer() ? value2.get<int>() : -1;
                onMain([this, code] { steps_.webDownloadFailed(code); });
            }
            break;
        case VELASERVER_DOWNLOAD_PRGS:
            // exchange(false) resends a requested cancel only once, at the first progress event
            // after the request.
            if (state_.webDownloadCancelPending.exchange(false))
                main_.post([this] { steps_.resendWebDownloadCancel(); });
            progressForWebDownload(number(value2));
            break;
        case VELASERVER_SENDLOG_SUCCESS:
            logAnswered(true);
            break;
        case VELASERVER_SENDLOG_FAIL:
            logAnswered(false);
            break;
        default:
            break;
    }
}

void EventDispatch::logAnswered(bool accepted) {
    const int remaining = report_.uploadAnswered(accepted);
    // Kite ends only when no uploads remain and ending was asked to wait for them.
    if (remaining <= 0 && state_.exitAfterLogUpload)
        main_.post([this] { steps_.terminateApplication(); });
}

void EventDispatch::flashingFinished() {
    // Flashing is marked over before anything is queued, and the run is copied, so the task shows
    // the device as it is now.
    state_.isDeviceFlashing = false;
    const auto run = state_.runDevice();
    onMain([this, run] {
        steps_.resetUpgradeDeviceForceCloseErrorForCheck();
        if (run.isEmDevice) steps_.disconnectUIForDeviceDownloadingTime();
        // A repairing run with its restore views due shows the reboot wait with the phone's name.
        // Otherwise the MTP popup appears only while mtpPopupMade is unset, and never during an
        // upgrade.
        if (state_.isRepairing && steps_.checkForShowViewsOfRestore()) {
            steps_.showWaitingDeviceRebootView(phoneNameFromDescription(run.description));
        } else if (state_.isNeedChangeMTPMode && !state_.isUpgrading &&
                   !state_.mtpPopupMade.exchange(true)) {
            steps_.showMtpModePopup(steps_.isUpdateToNOS());
        }
    });
    times_.endTimeintervalForUploadDownload();
    times_.endTimeintervalForTotalDownload();
    report_.sendLog(LogReport::kSuccess, {&run, state_.isUpgrading, state_.isRepairing});
    state_.isDeviceDownloading = false;
    // The completion screen follows the run kind; with neither flag set, none is queued.
    if (state_.isUpgrading)
        onMain([this] { steps_.upgradeDeviceUICompleted(); });
    else if (state_.isRepairing)
        onMain([this] { steps_.repairDeviceUICompleted(); });
}

void EventDispatch::flashingFailed() {
    const auto run = state_.runDevice();
    // The registry belongs to the main thread.
    onMain([this, run] {
        // The registry is copied, changed and written back whole. Only the first record with the
        // phone's model and IMEI changes, and the write happens even when none matches.
        auto list = registry_.devices();
        const auto imei = imeiNormalized(run.IMEI);
        for (auto& record : list) {
            const auto recorded =
                record.deviceInfo.is_object() ? record.deviceInfo.value("IMEI", "") : "";
            if (record.deviceModelName != run.model || imeiNormalized(recorded) != imei) continue;
            // The phone stays in download mode and comes back as a repair device.
            if (!run.isEmDevice) record.isEmergency = "YES";
            break;
        }
        registry_.writeDeviceLog(list);
    });
    // The registry mark is queued even for a late error; only the report and the error screen are
    // skipped.
    if (!state_.isUpgrading && !state_.isRepairing) {
        // The run already ended (the flashing watchdog reported it): a late error has no run
        // to report or show.
        logf("flash error after the run ended: not reported again");
        return;
    }
    report_.sendLog(LogReport::kFlashingFailed, {&run, state_.isUpgrading, state_.isRepairing});
    if (state_.isUpgrading)
        onMain([this] { steps_.upgradeDeviceUIError(); });
    else if (state_.isRepairing)
        onMain([this] { steps_.repairDeviceUIError(); });
}

void EventDispatch::progress(ProgressPhase phase, double r) {
    const auto run = state_.runDevice();
    // The bar's column depends on the run kind and on whether the web download was skipped, and
    // the percent comes from that column and the phase's fraction.
    const ProgressRun progressRun{state_.isUpgrading, state_.isRepairing, state_.webDownSkip,
                                  run.isEmDevice, run.repairFail};
    const double percent = progressPercent(phase, progressColumn(phase, progressRun), r);
    // Each phase maps to the step shown beside the bar; decryption and unpacking both show
    // Prepare.
    RunStep step = RunStep::Download;
    switch (phase) {
        case ProgressPhase::WebDownload:
            step = RunStep::Download;
            break;
        case ProgressPhase::Decryption:
        case ProgressPhase::Unpacking:
            step = RunStep::Prepare;
            break;
        case ProgressPhase::ModeChange:
            step = RunStep::Switch;
            break;
        case ProgressPhase::Flashing:
            step = RunStep::Write;
            break;
    }
    main_.post([this, percent, step] {
        steps_.runStep(step);
        steps_.setProgressValue(percent);
    });
}

void EventDispatch::progressForWebDownload(double fraction) {
    progress(ProgressPhase::WebDownload, fraction);
}

void EventDispatch::progressForDecrypt(double done, double total) {
    // 50 done of 200 gives 0.25; a total of 0 or less gives 0 instead of dividing by it.
    progress(ProgressPhase::Decryption, total > 0 ? done / total : 0);
}

void EventDispatch::progressForUnzip(double done, double total) {
    progress(ProgressPhase::Unpacking, total > 0 ? done / total : 0);
}

// The switch into download mode: the bar only; the flashing watchdog starts with the flash.
void EventDispatch::progressForModeChange(double done, double total) {
    progress(ProgressPhase::ModeChange, total > 0 ? done / total : 0);
}

void EventDispatch::progressForDeviceDownload(double done, double total) {
    progress(ProgressPhase::Flashing, total > 0 ? done / total : 0);
    // The watchdog is restarted with every flashing progress event.
    main_.post([this] { steps_.restartFlashingWatchdog(); });
}

}  // namespace brx::kite
