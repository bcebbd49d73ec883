#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "common/registry/kite_device_manager.h"
#include "kite/core/firmware_cache.h"
#include "kite/core/kite_screens.h"
#include "kite/core/kite_state.h"
#include "kite/core/log_report.h"
#include "kite/core/phase_times.h"
#include "kite/core/progress_map.h"
#include "platform/clock.h"
#include "platform/main_calls.h"
#include "vela/common/contract.h"

namespace brx::kite {

// The flow steps and screen updates that plugin events start. The upgrade and repair flows
// implement them; every call arrives on the main thread.
class KiteFlowSteps {
  public:
    virtual ~KiteFlowSteps() = default;
    // Preparation failures.
    virtual void decryptFirmwareFileCanceld() = 0;
    virtual void unzipFirmwareFileCanceld() = 0;
    virtual void modeCheangeCanceled() = 0;
    virtual void velaInitCanceled() = 0;
    // The web download.
    virtual void binaryWebDownCompleted(const std::string& filePath) = 0;
    virtual void downloadBinaryCanceled() = 0;
    // The web download failed with the server plugin's code (broken off, refused, ...).
    virtual void webDownloadFailed(int code) = 0;
    // The web download runs after all: the user's cancel that found it still starting goes now.
    virtual void resendWebDownloadCancel() = 0;
    // Flashing finished or failed.
    virtual void upgradeDeviceUICompleted() = 0;
    virtual void repairDeviceUICompleted() = 0;
    virtual void upgradeDeviceUIError() = 0;
    virtual void repairDeviceUIError() = 0;
    virtual void resetUpgradeDeviceForceCloseErrorForCheck() = 0;
    // The views around the end of flashing.
    virtual void disconnectUIForDeviceDownloadingTime() = 0;  // upgrade and repair screen
    virtual bool checkForShowViewsOfRestore() = 0;
    virtual void showWaitingDeviceRebootView(const std::string& phoneName) = 0;
    virtual bool isUpdateToNOS() = 0;
    virtual void showMtpModePopup(bool newerOs) = 0;
    // The current screen's bar and cancel button.
    virtual void setProgressValue(double percent) = 0;
    virtual void setCancelButtonEnable(bool enabled) = 0;
    // The step of the run that progress was last seen for.
    virtual void runStep(RunStep step) = 0;
    // The flashing watchdog (restarted by every flashing progress event).
    virtual void restartFlashingWatchdog() = 0;
    virtual void terminateApplication() = 0;
};

// Kite's side of the plugin callback: records answers, maps progress onto the bar and starts the
// completion and failure steps. Called on plugin worker threads, several at once.
class EventDispatch final : public VelaPluginCallback {
  public:
    EventDispatch(KiteState& state, KiteFlowSteps& steps, MainThread& main, FirmwareCache& cache,
                  LogReport& report, PhaseTimes& times, DeviceManager& registry);

    void VelaPluginEvent(const void* sender, std::int32_t tag, const nlohmann::json& value1,
                         const nlohmann::json& value2) override;

    // The progress mappers; each sends its percentage to the main thread without waiting.
    void progressForWebDownload(double fraction);
    void progressForDecrypt(double done, double total);
    void progressForUnzip(double done, double total);
    void progressForDeviceDownload(double done, double total);
    void progressForModeChange(double done, double total);
    // Kite ends: an event thread waiting to hand its step to the main thread stops waiting (the
    // step is dropped), and later events no longer wait for it.
    void endWaits() { calls_.stop(); }

  private:
    void progress(ProgressPhase phase, double r);
    void flashingFinished();
    void flashingFailed();
    void logAnswered(bool accepted);
    LogRun logRun() const;
    void onMain(MainThread::Task task);

    KiteState& state_;
    KiteFlowSteps& steps_;
    MainThread& main_;
    FirmwareCache& cache_;
    LogReport& report_;
    PhaseTimes& times_;
    DeviceManager& registry_;
    MainCalls calls_;
};

// "Marshmallow(6.0.1)" -> true; Lollipop and everything else -> false.
bool needsMtpModeFor(const std::string& latestOsVersion);
// The text of a description before the first "(", trimmed of white space.
std::string phoneNameFromDescription(const std::string& description);

}  // namespace brx::kite
