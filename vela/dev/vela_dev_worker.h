#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/bytes.h"
#include "platform/notification_center.h"
#include "vela/common/contract.h"
#include "vela/dev/event_sink.h"
#include "vela/dev/port_locator.h"

namespace brx {

class Clock;

// What a worker needs from its plugin.
struct DeviceWorkerContext {
    Clock* clock = nullptr;
    std::shared_ptr<PortLocator> ports;
    std::string enginePath;  // Q9Plugin.bundle
    std::string archiver;    // 7za
    double portWaitInterval = 2.0;
    int portWaitTries = 5;
};

// One request of the device plugin, run on a thread of its own.
class VelaDevWorker {
  public:
    VelaDevWorker(VelaCallbackRef delegate, DeviceWorkerContext context);
    ~VelaDevWorker();
    VelaDevWorker(const VelaDevWorker&) = delete;
    VelaDevWorker& operator=(const VelaDevWorker&) = delete;

    void VelaPluginUploadBinary(const Bytes& param);
    void VelaPluginDeviceCheck(const Bytes& param);

    std::optional<std::string> findBsdPathForDevice(const std::string& locationId, bool repairMode);

  private:
    void raise(std::int32_t tag, const nlohmann::json& value1, const nlohmann::json& value2);
    EventSink sink();
    void onRecieveChangeVELA(const Notification& note);
    std::optional<std::string> switchToDownloadMode(const nlohmann::json& dict,
                                                    const std::string& locationId, double delay);

    VelaCallbackRef _delegate;
    DeviceWorkerContext context_;
    std::mutex lock_;  // the device check holds it for its whole run
    NotificationCenter::ObserverId resultObserver_ = 0;
};

}  // namespace brx
