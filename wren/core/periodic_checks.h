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
#include "wren/core/wren_screens.h"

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
    // Why Wren Updater would refuse these downloads (empty: it takes them), asked before Wren
    // hands over; none: not checked.
    std::function<std::string(const std::vector<std::string>& files)> handOverRefusal;
    // Where Wren says why it stays after a failed hand-over; none: only the log.
    WrenScreens* screens = nullptr;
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
    // menu with the connected phones' "model:IMEI" entries that are in the registry. True when a
    // run is open afterwards (its end restarts the timer).
    bool checkForDeviceSoftwareUpdate(bool interactive,
                                      std::optional<std::vector<std::string>> info = std::nullopt);
    // The software check's end.
    void updateKitePackageFinished(const std::vector<std::string>& files,
                                   const std::vector<std::string>& versions, bool silent);
    void firmwareDownFinished();

    // The resend over plugins loaded again.
    void replaceResend(std::shared_ptr<FailLogResend> resend) { env_.resend = std::move(resend); }
    const std::shared_ptr<FirmwareDownController>& firmDownController() const { return firmDown_; }
    bool updateKitePackagePassFlag() const { return passFlag_; }

    // "CALLER:WREN", "MESSAGE:a:b", "MESSAGE2:1:2", "MESSAGE3:SILENTMODE" (or VERBOSEMODE).
    static std::vector<std::string> wrenUpdaterArguments(const std::vector<std::string>& files,
                                                         const std::vector<std::string>& versions,
                                                         bool silent);

  private:
    // Hands the downloads over to Wren Updater; false (Wren stays, the user is told why) when the
    // updater would refuse them or cannot be started.
    bool handOverToUpdater(const std::vector<std::string>& files,
                           const std::vector<std::string>& versions, bool silent);
    // A silent round after its software check: the device check, else the round's end.
    void continueRoundWithDeviceCheck();
    // The round is over: time stamps written, the timer running again (when the user wants it).
    void endRound();
    void restartTimer();

    PeriodicEnvironment env_;
    MainThread::TimerId timer_ = 0;
    bool passFlag_ = false;
    std::shared_ptr<FirmwareDownController> firmDown_;
};

}  // namespace brx::wren
