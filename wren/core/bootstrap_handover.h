#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/at/at_device_info.h"
#include "common/registry/wren_device_manager.h"
#include "common/usb/usb_detector.h"
#include "platform/clock.h"
#include "platform/worker_threads.h"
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
    // Reads a phone's identity from its serial path and USB location (hexadecimal text). Runs on
    // a worker thread with the connection lock held; `gone` turns true once the hand-over is being
    // destroyed (a reader may end early then). readPhoneIdentity when empty.
    std::function<std::optional<at::DeviceProperties>(
        DeviceManager& registry, const std::string& path, const std::string& locationText,
        const std::function<bool()>& gone)>
        readIdentity;
};

// A phone's identity over MTP with the maker's profile on Android 4.4 and newer, else over AT.
// Takes seconds; never on the main thread.
std::optional<at::DeviceProperties> readPhoneIdentity(DeviceManager& registry,
                                                      const std::string& path,
                                                      const std::string& locationText);

// The bootstrap hand-over: once Kite and the plugins are in place, eject the phone's installer
// volume, wait for the phone to come back as a modem, read its identity (over MTP with the maker's
// profile on Android 4.4 and newer, else over AT), record it in the registry and open the
// firmware window for exactly that phone. Called on the main thread only; the identity reads run
// on worker threads, one at a time, each under the connection lock, and their results come back
// to the main thread. The destructor waits for a read still running and drops its result.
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
    // "model:IMEI", handed to `done` on the main thread. Each is read under the connection lock;
    // a competing product or a held lock ends the list there. `done` is not called when the
    // hand-over is destroyed first.
    void connectedRegisteredPhones(std::function<void(std::vector<std::string>)> done);
    // Merges a phone's identity ("MN", "IMEI", "HIDVER", ...) into the registry.
    void updateDevInfo(const std::string& modelName, const at::DeviceProperties& info);

    // True from the eject (or the arrival that stops it) until the arrival's read has ended.
    bool mustGetDevconinfo() const { return mustGetDevconinfo_; }
    // Whether the arrival's identity read is running on its worker.
    bool identityReadRunning() const { return arrivalRead_; }
    bool ejectTimerRunning() const { return ejectTimer_ != 0; }
    const std::string& phoneVolumePath() const { return phoneVolumePath_; }

  private:
    enum class ReadOutcome { Read, NoPath, LockHeld, Cancelled };
    struct ReadResult {
        ReadOutcome outcome = ReadOutcome::Cancelled;
        std::optional<at::DeviceProperties> info;
    };
    // What the workers share with the hand-over; outlives it while a worker still holds it.
    struct Shared {
        std::mutex readMutex;  // one read at a time: the registry has one port and one MTP phone
        std::atomic<bool> alive{true};
    };
    struct Check;

    void stopEjectTimer();
    // Takes the connection lock on a worker, reads (when `path` is set) and releases the lock,
    // then hands the result to `then` on the main thread, unless the hand-over is gone by then.
    void readOnWorker(std::optional<std::pair<std::string, std::string>> pathAndLocation,
                      std::function<void(ReadResult)> then);
    void arrivalReadEnded(const ReadResult& result);
    void checkNextPhone(const std::shared_ptr<Check>& check);
    void finishArrival();

    BootstrapEnvironment env_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    WorkerThreads workers_;
    bool arrivalRead_ = false;
    MainThread::TimerId ejectTimer_ = 0;
    std::string ejectVolume_;  // the timer's volume
    std::string phoneVolumePath_;
    unsigned diskEjectCheckingCount_ = 0;
    bool mustGetDevconinfo_ = false;
};

// Whether an Android version text is at least 4.4, compared numerically part by part.
bool androidAtLeast44(const std::string& version);

}  // namespace brx::wren
