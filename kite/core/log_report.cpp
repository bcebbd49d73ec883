/*
 * Builds the installation outcome report, tracks uploads still waiting for the server's answer and
 * turns a refused report into a fail-log file. sendLog raises the pending counter, fills the
 * parameters from the run device and the phase times, keeps a copy, encrypts them as a JSON object
 * and hands the blob to the sender. uploadAnswered then lowers the counter and, on a refusal,
 * writes the kept copy. One mutex guards both the counter and the copy.
 */
#include "kite/core/log_report.h"

#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "vela/common/vela_cipher.h"

namespace brx::kite {

// The times and the fail log are held by reference, so both must outlive the report.
LogReport::LogReport(PhaseTimes& times, FailLog& failLog, Sender send, std::string wrenVersion,
                     std::string kiteVersion)
    : times_(times),
      failLog_(failLog),
      send_(std::move(send)),
      wrenVersion_(std::move(wrenVersion)),
      kiteVersion_(std::move(kiteVersion)) {}

// Upgrading wins over repairing. A repair gives "2" only for a run device with isEmDevice set, and
// "3" otherwise, a null device included. Neither flag gives "".
std::string LogReport::upgradeMode(const LogRun& run) {
    if (run.upgrading) return "1";
    if (run.repairing) return run.runDevice && run.runDevice->isEmDevice ? "2" : "3";
    return "";
}

LogParameters LogReport::sendLog(const std::string& resultCode, const LogRun& run) {
    logf("sendLog(+):%s)", resultCode.c_str());
    const auto mode = upgradeMode(run);
    int count = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The incremented count becomes LocationId: with one upload still unanswered, the next
        // report is sent as "2".
        count = ++logUploadCount_;
    }
    std::string web = "0", upload = "0", total = "0";
    // Durations are reported only on success; any other code sends "0" for all three.
    if (resultCode == kSuccess) {
        logLine("RESULT_OK");
        web = std::to_string(times_.webDownloadSeconds());
        upload = std::to_string(times_.uploadSeconds());
        total = std::to_string(times_.totalSeconds());
    } else {
        logLine("RESULT_FAIL");
    }
    logf("Timeinterval ( %s / %s / %s )", web.c_str(), upload.c_str(), total.c_str());
    const UIDeviceInfo none;
    const auto& device = run.runDevice ? *run.runDevice : none;
    LogParameters parameters = {{"ModelName", device.model},
                                {"LocationId", std::to_string(count)},
                                {"LocalCode", "BRX"},
                                {"Version", device.version},
                                {"BuyerCode", "BX"},
                                {"IMEI", device.IMEI},
                                {"UpgradeMode", mode},
                                {"WrenVersion", wrenVersion_},
                                {"KiteVersion", kiteVersion_},
                                {"ResultCode", resultCode},
                                {"LatestVersion", device.latestVersion},
                                {"WebDownloadTime", web},
                                {"UpdateDownloadTime", upload},
                                {"TotalDownloadTime", total}};
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Each send replaces the kept copy, so only the latest report can become a fail-log file.
        dicLog_ = parameters;
    }
    nlohmann::json dictionary = nlohmann::json::object();
    for (const auto& [key, value] : parameters) dictionary[key] = value;
    const auto blob = velaEncryptDictionary(dictionary);
    if (!blob) {
        // Never sent, so never answered: keep the report on disk and do not wait for it.
        logLine("sendLog: parameters not encrypted");
        uploadAnswered(false);
        return parameters;
    }
    send_(*blob);
    return parameters;
}

int LogReport::uploadAnswered(bool accepted) {
    LogParameters kept;
    int remaining = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Clamped at zero, so an answer with no upload counted leaves the counter at 0.
        if (logUploadCount_ > 0) --logUploadCount_;
        remaining = logUploadCount_;
        // A refusal consumes the kept parameters, so a second refusal writes nothing twice.
        if (!accepted) kept.swap(dicLog_);
    }
    if (!accepted && !kept.empty()) failLog_.makeFailLog(kept);
    return remaining;
}

int LogReport::logUploadCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return logUploadCount_;
}

}  // namespace brx::kite
