#pragma once
#include <sys/types.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brx {

// A running phonesim, started by a test or a tool. The simulator watches its standard input,
// which this object holds: when the object (or the whole test process) goes, so does phonesim.
class PhonesimProcess {
  public:
    PhonesimProcess() = default;
    ~PhonesimProcess();
    PhonesimProcess(const PhonesimProcess&) = delete;
    PhonesimProcess& operator=(const PhonesimProcess&) = delete;

    // Starts `program` (default: <build>/bin/phonesim from BRX_PHONESIM or the caller) with
    // `args` and waits up to a minute for its start line. False when it didn't start.
    bool start(const std::string& program, const std::vector<std::string>& args = {});
    void stop();

    const nlohmann::json& info() const { return info_; }
    std::string sysfsRoot() const { return info_.value("sysfs", ""); }
    std::string devRoot() const { return info_.value("dev", ""); }
    std::string controlPath() const { return info_.value("control", ""); }
    // One control command: the reply lines, or none on "ERR" or no answer within a minute.
    std::optional<std::vector<std::string>> control(const std::string& command) const;
    // One phone's state ("state <id>"): "state", "mode", "productId", "location", "callout",
    // "version", "storedImages", "lastFlash" and more (docs/phonesim.md); none when unknown.
    std::optional<nlohmann::json> phoneState(const std::string& id) const;
    // Polls the phone's "state" until it reads `state` ("normal", "download", "unplugged", ...),
    // for at most `seconds`; its last state, or none when it never got there.
    std::optional<nlohmann::json> waitForState(const std::string& id, const std::string& state,
                                               double seconds = 10) const;
    // Polls the phone's state until `done` holds for it, for at most `seconds`.
    std::optional<nlohmann::json> waitForPhoneState(
        const std::string& id, const std::function<bool(const nlohmann::json&)>& done,
        double seconds = 10) const;

  private:
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    nlohmann::json info_;
};

}  // namespace brx
