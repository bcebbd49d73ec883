#pragma once
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "vela/engine/flash_session.h"
#include "vela/engine/lumo_device.h"

namespace brx {

// Our flashing engine: checks the file list, opens the download-mode port and runs one
// FlashSession on a thread of its own, posting the LUMO_NOTI_ notifications from there.
class Q9Engine final : public LumoDeviceProtocol {
  public:
    Q9Engine();
    ~Q9Engine() override;

    bool initializePlugin() override;
    void setupDevice(const std::string& portPath) override;
    void setPitPath(const std::string& pitPath) override;
    void setOption(bool repartition, bool clearEFS, bool updateBoot, bool useLock) override;
    bool updateFirmware(const LumoFileList& files) override;
    void finalizePlugin() override;
    void setFirmwareVersion(const std::string& version) override;
    void cancelUpdate() override;
    void setClock(Clock* clock) override;

    void setTimeouts(const FlashTimeouts& timeouts) { timeouts_ = timeouts; }

  private:
    void flashThread(int fd, std::vector<FlashImage> images);
    void post(const char* name, const nlohmann::json& userInfo = nullptr) const;

    std::mutex mutex_;
    bool initialized_ = false;
    std::string port_;
    std::string pit_;
    std::uint8_t options_ = 0;
    std::string version_;
    Clock* clock_;
    FlashTimeouts timeouts_;
    std::atomic<bool> cancel_{false};
    std::thread thread_;
};

}  // namespace brx
