#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/registry/kite_device_manager.h"
#include "kite/core/firmware_cache.h"
#include "kite/core/kite_state.h"
#include "platform/bytes.h"
#include "platform/clock.h"

namespace brx::kite {

// The registry side of the connection handling: which phones are known, their stored device
// information and versions, and the marker of the phone Kite saw last.
class ConnectionRegistry {
  public:
    explicit ConnectionRegistry(DeviceManager& registry) : registry_(registry) {}

    // "ui_isEmDevice" in the information says whether a repair device is meant.
    bool isRegisteredDevice(const nlohmann::json& deviceInfo);
    void updateDeviceInfo(const nlohmann::json& deviceInfo);
    void refreshDeviceVersionInfo(const nlohmann::json& deviceInfo);
    void makeIsLastConnectedWithKiteForDevice(const nlohmann::json& entry);
    // Marks every record of the model and IMEI "NOTAVAILABLE"; saved.
    void markNotAvailable(const std::string& model, const std::string& imei);

  private:
    DeviceManager& registry_;
};

// The supported-model question to the server, with the popups of its refusals.
class SupportCheck {
  public:
    using Sender = std::function<void(const Bytes& param)>;
    struct Popups {
        std::function<void()> notAvailableDevice;
        std::function<void(int code)> checkDeviceSupportFail;
    };
    static constexpr int kRounds = 30;
    static constexpr double kRoundSeconds = 1.0;

    SupportCheck(KiteState& state, Clock& clock, Sender send, FirmwareCache& cache,
                 ConnectionRegistry& registry, Popups popups);

    // Asks the server plugin and polls for its answer; none after 30 rounds of 1 s.
    std::optional<nlohmann::json> querySupportDevice(const nlohmann::json& param,
                                                     const std::string& key);
    bool checkSupportDevice(const nlohmann::json& param, const std::string& key);
    // The decision on an answer (none: no answer in time).
    bool decide(const nlohmann::json& param, const std::optional<nlohmann::json>& answer);

  private:
    KiteState& state_;
    Clock& clock_;
    Sender send_;
    FirmwareCache& cache_;
    ConnectionRegistry& registry_;
    Popups popups_;
};

}  // namespace brx::kite
