#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/registry/ui_device_info.h"
#include "kite/core/firmware_cache.h"
#include "kite/core/kite_state.h"
#include "platform/bytes.h"
#include "platform/clock.h"

namespace brx::kite {

// The questions the flows ask the plugins and wait for: the newest firmware of a phone (server
// plugin) and the model of a repair device (device plugin). Both run on worker threads and wait
// on the answer boards that the event handler fills.
class InformQuery {
  public:
    using Sender = std::function<void(const Bytes& param)>;
    static constexpr double kInformSeconds = 30.0;  // 30 polls of 1 s
    static constexpr double kInformPoll = 1.0;
    static constexpr double kDeviceCheckSeconds = 2.0;  // 10 polls of 0.2 s
    static constexpr double kDeviceCheckPoll = 0.2;

    // `main` is the thread the registry belongs to.
    InformQuery(KiteState& state, Clock& clock, MainThread& main, FirmwareCache& cache,
                Sender requestInfo, Sender deviceCheck);

    // The inform and download parameters of a phone.
    static nlohmann::json updateParameters(const UIDeviceInfo& device, bool factory);
    // Asks for the newest firmware; on a dictionary answer fills the device's latest version,
    // inform data and package name, records the latest versions in the registry (on the main
    // thread: asked from a worker, after the tasks already posted to it) and returns the latest
    // version. None on any other answer or none within 30 s.
    std::optional<std::string> checkDownloadInfo(UIDeviceInfo& device, bool usingFactory);

    // The model of the repair device at the location through the "DVIF" and then the "ROOTING"
    // check; none when neither answers or the answer carries another carrier's sales code.
    std::optional<std::string> rootingCheckForEMDevice(const std::string& locationId);

  private:
    std::optional<std::string> deviceCheck(const std::string& locationId, const char* command);

    KiteState& state_;
    Clock& clock_;
    MainThread& main_;
    FirmwareCache& cache_;
    Sender requestInfo_, deviceCheck_;
};

// The model in a device-check answer: "@#MODEL=x;..." (DVIF) or "a/x_b" (rooting); "" when the
// pieces are missing.
std::string parseDeviceCheckResult(const std::string& answer);

}  // namespace brx::kite
