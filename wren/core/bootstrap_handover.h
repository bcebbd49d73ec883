#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/at/at_device_info.h"
#include "common/registry/wren_device_manager.h"
#include "common/usb/usb_detector.h"
#include "platform/clock.h"
#include "platform/connection_lock.h"
#include "wren/core/wren_screens.h"

namespace brx::wren {

// What the hand-over works with. Every member must outlive it.
struct BootstrapEnvironment {
    const WrenGlobalSettings* settings = nullptr;
    DeviceManager* registry = nullptr;
    MainThread* main = nullptr;
    WrenScreens* screens = nullptr;
    // Whether a program of the bundle identifier runs.
    std::function<bool(const std::string& bundleIdentifier)> isRunning;
    // Whether a path lies on a mounted removable volume (the phone's installer volume).
    std::function<bool(const std::string& path)> isOnVolume;
    // Opens the firmware window for the phone just set up (checkForDeviceSoftwareUpdate-
    // FromBootstrap); `firmwareWindowOpen` tells whether one is open already.
    std::function<void(const std::string& model, const std::string& imei)> openFirmwareWindow;
    std::function<bool()> firmwareWindowOpen;
};

// The bootstrap hand-over: once Kite and the plugins are in place, eject the phone's installer
// volume, wait for the phone to come back as a modem, read its identity (over MTP with the maker's
// profile on Android 4.4 and newer, else over AT), record it in the registry and open the
// firmware window for exactly that phone. Main thread only.
class BootstrapHandover final : public UsbDetectorDelegate {
  public:
    static constexpr int kEjectAttempts = 31;
    static constexpr double kEjectInterval = 1.0;

    explicit BootstrapHandover(BootstrapEnvironment env);
    ~BootstrapHandover() override;

    // Starts the eject timer on the volume and the USB watch.
    void startBootstrapEject(const std::string& volumePath);
    void diskEjectTimerHandler();
    // An application quit: the bootstrap program's end starts the eject of its volume.
    void appTerminated(const std::string& bundleIdentifier, const std::string& programPath);
    void deviceDetected(const std::vector<std::string>& paths,
                        const std::vector<std::uint32_t>& locationIds) override;
    // The menu's device check: the phones connected now whose identity the registry knows, as
    // "model:IMEI". Each is read under the connection lock; a competing product or a held lock
    // ends the list there.
    std::vector<std::string> connectedRegisteredPhones();
    // Merges a phone's identity ("MN", "IMEI", "HIDVER", ...) into the registry.
    void updateDevInfo(const std::string& modelName, const at::DeviceProperties& info);

    bool mustGetDevconinfo() const { return mustGetDevconinfo_; }
    bool ejectTimerRunning() const { return ejectTimer_ != 0; }
    const std::string& phoneVolumePath() const { return phoneVolumePath_; }

  private:
    void stopEjectTimer();
    std::optional<at::DeviceProperties> readIdentity(const std::string& path,
                                                     const std::string& locationText);

    BootstrapEnvironment env_;
    ConnectionLock conLock_;
    MainThread::TimerId ejectTimer_ = 0;
    std::string ejectVolume_;  // the timer's volume
    std::string phoneVolumePath_;
    unsigned diskEjectCheckingCount_ = 0;
    bool mustGetDevconinfo_ = false;
};

// Whether an Android version text is at least 4.4, compared numerically part by part.
bool androidAtLeast44(const std::string& version);

}  // namespace brx::wren
