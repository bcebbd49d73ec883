#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "platform/worker_threads.h"
#include "vela/common/contract.h"
#include "vela/dev/port_locator.h"

namespace brx {

// The device plugin's principal object: each request gets a fresh worker on a detached thread.
class VelaDevImpl final : public VelaDeviceManager {
  public:
    VelaDevImpl();
    void VelaPluginUploadBinary(VelaCallbackRef callback, const Bytes& param) override;
    void VelaPluginDeviceCheck(VelaCallbackRef callback, const Bytes& param) override;
    std::string pluginVersion() const override { return pluginVersion_; }
    void setPluginVersion(const std::string& version) override { pluginVersion_ = version; }
    void setClock(Clock* clock) override;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::string pluginVersion_;
    // Declared last: destroying the plugin first waits for its request threads.
    WorkerThreads threads_;
};

}  // namespace brx
