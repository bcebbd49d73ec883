#pragma once
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/bytes.h"

namespace brx {

class Clock;

// Implemented by the host: receives every progress report, result and failure of a plugin
// operation, on the thread that raises it (a worker thread, never the host's main thread).
class VelaPluginCallback {
  public:
    virtual ~VelaPluginCallback() = default;
    // `sender` identifies the worker that raised the event (for logging only). Values are null,
    // strings, numbers or dictionaries.
    virtual void VelaPluginEvent(const void* sender, std::int32_t tag, const nlohmann::json& value1,
                                 const nlohmann::json& value2) = 0;
};
using VelaCallbackRef = std::shared_ptr<VelaPluginCallback>;

// Every operation returns at once and runs on a thread of its own. `param` is an encrypted
// archived dictionary (velaEncryptDictionary).
class VelaServerManager {
  public:
    virtual ~VelaServerManager() = default;
    virtual void VelaPluginRequestInfo(VelaCallbackRef callback, const Bytes& param) = 0;
    virtual void VelaPluginDownloadBinary(VelaCallbackRef callback, const Bytes& param) = 0;
    // Blocks until the download for that location id has stopped; false when none was running.
    // Hosts must not make a worker's event callback wait for the thread that calls this.
    virtual bool VelaPluginDownloadCancel(const std::string& locationId) = 0;
    virtual void VelaPluginSendLog(VelaCallbackRef callback, const Bytes& param) = 0;
    virtual std::string pluginVersion() const = 0;
    virtual void setPluginVersion(const std::string& version) = 0;
    // The clock for waits and paced work; the real clock unless a host or test sets another. The
    // clock must outlive the plugin.
    virtual void setClock(Clock* clock) = 0;
};

class VelaDeviceManager {
  public:
    virtual ~VelaDeviceManager() = default;
    virtual void VelaPluginUploadBinary(VelaCallbackRef callback, const Bytes& param) = 0;
    virtual void VelaPluginDeviceCheck(VelaCallbackRef callback, const Bytes& param) = 0;
    virtual std::string pluginVersion() const = 0;
    virtual void setPluginVersion(const std::string& version) = 0;
    virtual void setClock(Clock* clock) = 0;
};

// The factory a bundle exports under the name given by its Info.plist key "BRXPluginFactory".
// It returns a new object that the host owns.
using VelaServerFactory = VelaServerManager* (*)();
using VelaDeviceFactory = VelaDeviceManager* (*)();

// Parameter keys.
namespace param {
inline constexpr const char* LocationId = "LocationId";
inline constexpr const char* ModelName = "ModelName";
inline constexpr const char* Version = "Version";
inline constexpr const char* LatestVersion = "LatestVersion";
inline constexpr const char* BuyerCode = "BuyerCode";
inline constexpr const char* LocalCode = "LocalCode";
inline constexpr const char* IMEI = "IMEI";
inline constexpr const char* FactoryBinary = "FactoryBinary";
inline constexpr const char* UpgradeMode = "UpgradeMode";
inline constexpr const char* WrenVersion = "WrenVersion";
inline constexpr const char* KiteVersion = "KiteVersion";
inline constexpr const char* ResultCode = "ResultCode";
inline constexpr const char* WebDownloadTime = "WebDownloadTime";
inline constexpr const char* UpdateDownloadTime = "UpdateDownloadTime";
inline constexpr const char* TotalDownloadTime = "TotalDownloadTime";
inline constexpr const char* DelayTime = "DelayTime";
inline constexpr const char* RepairMode = "RepairMode";
inline constexpr const char* FilePath = "FilePath";
inline constexpr const char* BinaryInfo = "BinaryInfo";
inline constexpr const char* MTPSerial = "MTPSerial";
inline constexpr const char* EmergencyCommand = "EmergencyCommand";
}  // namespace param

}  // namespace brx
