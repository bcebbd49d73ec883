#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "vela/common/plugin_host.h"

namespace brx::wren {

// Re-sends the download logs whose upload from Kite failed: the files whose names contain "Log_"
// in the folder "SendingFailLog", one at a time through the server plugin. A file is deleted only
// once the server took it (97); a refusal (98) keeps it for the next round. The next upload
// starts only from the result of the previous one, so no file is ever sent twice at once.
// Everything runs on the main thread; plugin events are brought there.
class FailLogResend : public std::enable_shared_from_this<FailLogResend> {
  public:
    // `folder`: the fail-log folder.
    static std::shared_ptr<FailLogResend> create(std::string folder, ServerPlugin server,
                                                 MainThread& main);

    // Lists the folder and sends the first file; only logs "already work" while a round is still
    // going (files waiting or one on its way).
    void sendSendingFailLogStart();
    bool isSending() const { return !pending_.empty() || !current_.empty(); }
    // Called with each finished round (nothing left to send).
    void setRoundFinished(std::function<void()> done) { roundFinished_ = std::move(done); }
    // Called for each file with "sent" (taken and deleted), "kept" (refused, stays for the next
    // round) or "dropped" (unreadable, deleted).
    void setFileResult(std::function<void(const std::string& path, const std::string& result)> f) {
        fileResult_ = std::move(f);
    }

    // The 14 values of a fail log ("Log/<name>", missing ones ""), none when the bytes are not
    // such a document.
    static std::optional<nlohmann::json> failLogParameters(const std::string& xml);

    // The plugin's answer for the current file (main thread).
    void onResult(std::int32_t tag);

  private:
    FailLogResend(std::string folder, ServerPlugin server)
        : folder_(std::move(folder)), server_(std::move(server)) {}
    void sendSendingFailLog();
    void deleteSendingFailLog();

    std::string folder_;
    ServerPlugin server_;
    std::shared_ptr<VelaPluginCallback> callback_;
    std::deque<std::string> pending_;  // arrSendingFailLog
    std::string current_;              // currentSendingFailLogFilePah
    std::function<void()> roundFinished_;
    std::function<void(const std::string&, const std::string&)> fileResult_;
};

}  // namespace brx::wren
