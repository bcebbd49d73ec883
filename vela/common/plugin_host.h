#pragma once
#include <memory>
#include <string>

#include "vela/common/contract.h"

namespace brx {

// Opens a bundle by path (Contents/Info.plist names the binary in "CFBundleExecutable" and the
// factory in "BRXPluginFactory") and returns the factory's address, or null with a log line.
// Bundles stay loaded for the life of the process.
void* loadBundleFactory(const std::string& bundlePath);

// The host's handle on the server plugin. A missing or broken bundle gives an absent plugin:
// every call then does nothing and no event ever arrives.
class ServerPlugin {
  public:
    ServerPlugin() = default;
    static ServerPlugin load(const std::string& bundlePath);
    bool present() const { return impl_ != nullptr; }
    VelaServerManager* get() const { return impl_.get(); }

    void VelaPluginRequestInfo(VelaCallbackRef cb, const Bytes& param) const;
    void VelaPluginDownloadBinary(VelaCallbackRef cb, const Bytes& param) const;
    bool VelaPluginDownloadCancel(const std::string& locationId) const;
    void VelaPluginSendLog(VelaCallbackRef cb, const Bytes& param) const;
    std::string pluginVersion() const;

  private:
    std::shared_ptr<VelaServerManager> impl_;
};

class DevicePlugin {
  public:
    DevicePlugin() = default;
    static DevicePlugin load(const std::string& bundlePath);
    bool present() const { return impl_ != nullptr; }
    VelaDeviceManager* get() const { return impl_.get(); }

    void VelaPluginUploadBinary(VelaCallbackRef cb, const Bytes& param) const;
    void VelaPluginDeviceCheck(VelaCallbackRef cb, const Bytes& param) const;
    std::string pluginVersion() const;

  private:
    std::shared_ptr<VelaDeviceManager> impl_;
};

// The hosts' event log line: "VelaPluginEvent[<sender>] <name> <value1> <value2>", or for an
// unknown tag "VelaPluginEvent <hex tag>, <value1>, <value2>".
void logVelaEvent(const void* sender, std::int32_t tag, const nlohmann::json& value1,
                  const nlohmann::json& value2);
// A value as the log shows it: strings bare, null as "(null)", others as JSON.
std::string describeEventValue(const nlohmann::json& value);

}  // namespace brx
