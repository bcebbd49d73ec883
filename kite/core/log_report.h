#pragma once
#include <functional>
#include <mutex>
#include <string>

#include "common/registry/ui_device_info.h"
#include "kite/core/fail_log.h"
#include "kite/core/phase_times.h"
#include "platform/bytes.h"

namespace brx::kite {

// What the report needs to know of the running flow.
struct LogRun {
    const UIDeviceInfo* runDevice = nullptr;
    bool upgrading = false;
    bool repairing = false;
};

// The outcome report of an installation, sent through the server plugin's log upload. A report
// the server does not take becomes a fail-log file.
class LogReport {
  public:
    // Hands the encrypted parameter blob to the server plugin.
    using Sender = std::function<void(const Bytes& param)>;

    LogReport(PhaseTimes& times, FailLog& failLog, Sender send, std::string wrenVersion,
              std::string kiteVersion);

    // Result codes sent by Kite.
    static constexpr const char* kSuccess = "1";
    static constexpr const char* kDecryptionFailed = "4";
    static constexpr const char* kUnpackingFailed = "6";
    static constexpr const char* kModeChangeFailed = "J";
    static constexpr const char* kInitFailed = "B";
    static constexpr const char* kFlashingFailed = "7";

    // Counts the upload, builds and keeps its parameters and sends them; returns them.
    LogParameters sendLog(const std::string& resultCode, const LogRun& run);
    // The server's answer (events 97 and 98): a failure writes the kept parameters to a fail-log
    // file. Returns the uploads still unanswered.
    int uploadAnswered(bool accepted);
    int logUploadCount() const;

    static std::string upgradeMode(const LogRun& run);

  private:
    PhaseTimes& times_;
    FailLog& failLog_;
    Sender send_;
    std::string wrenVersion_, kiteVersion_;
    mutable std::mutex lock_;  // the counter and the kept parameters
    int logUploadCount_ = 0;
    LogParameters dicLog_;
};

}  // namespace brx::kite
