#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/registry/wren_device_manager.h"
#include "platform/clock.h"
#include "wren/core/check_times.h"
#include "wren/core/fail_log_resend.h"
#include "wren/core/firmware_down_controller.h"

namespace brx::wren {

// What the periodic checks drive. The software check (newer Wren, Kite or plugins) is another
// controller's; it reports back through updateKitePackageFinished.
struct PeriodicEnvironment {
    MainThread* main = nullptr;
    DeviceManager* registry = nullptr;
    CheckTimes* checkTimes = nullptr;
    std::shared_ptr<FailLogResend> resend;
    double timerInterval = 86400.0;  // autoBinaryUpdateCheckTimerInterval
    std::function<bool()> isKiteRunning;
    std::function<bool()> autoCheckForUpgrade;
    std::function<void(bool silent)> startSoftwareCheck;
    // Opens the firmware check and pre-download; it is started by the caller's window.
    std::function<std::shared_ptr<FirmwareDownController>(FirmwareDownController::Request)>
        makeFirmwareDown;
    // Starts Wren Updater with the arguments; false when it could not be started.
    std::function<bool(const std::vector<std::string>& arguments)> launchWrenUpdater;
    std::function<void()> terminate;
};

// The auto-check timer and its rounds: the fail-log resend, the software check and then the
// device-firmware check, each at most once a week by the time-stamp file. Main thread only.
class PeriodicChecks {
  public:
    explicit PeriodicChecks(PeriodicEnvironment env) : env_(std::move(env)) {}
    ~PeriodicChecks() { cleanAutoBinaryUpdateCheckTimer(); }

    // Replaces the timer; fires at once only when asked.
    void startAutoBinaryUpdateCheckTimer(bool immediateFire);
    void cleanAutoBinaryUpdateCheckTimer();
    bool timerRunning() const { return timer_ != 0; }

    void checkForUpgrade();
    // `interactive`: from the menu (no time-stamp condition).
    void checkForSoftwareUpdate(bool interactive);
    // From the timer (silent, every registered phone) when the device check is due, or from the
    // menu with the connected phones' "model:IMEI" entries that are in the registry.
    void checkForDeviceSoftwareUpdate(bool interactive,
                                      std::optional<std::vector<std::string>> info = std::nullopt);
    // The software check's end.
    void updateKitePackageFinished(const std::vector<std::string>& files,
                                   const std::vector<std::string>& versions, bool silent);
    void firmwareDownFinished();

    const std::shared_ptr<FirmwareDownController>& firmDownController() const { return firmDown_; }
    bool updateKitePackagePassFlag() const { return passFlag_; }

    // "CALLER:WREN", "MESSAGE:a:b", "MESSAGE2:1:2", "MESSAGE3:SILENTMODE" (or VERBOSEMODE).
    static std::vector<std::string> wrenUpdaterArguments(const std::vector<std::string>& files,
                                                         const std::vector<std::string>& versions,
                                                         bool silent);

  private:
    PeriodicEnvironment env_;
    MainThread::TimerId timer_ = 0;
    bool passFlag_ = false;
    std::shared_ptr<FirmwareDownController> firmDown_;
};

}  // namespace brx::wren
