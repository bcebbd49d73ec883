#pragma once
#include <cstdint>
#include <string>

#include "common/registry/ui_device_info.h"

namespace brx::kite {

class KiteDelegate;

// The upgrade of the phone picked on the upgrade screen: preconditions, the package from the
// cache or the server, the hand-over to the device plugin and the ends of the run. Main thread,
// except the web-download start, which runs on the delegate's flow thread.
class UpgradeFlow {
  public:
    static constexpr std::int64_t kMinimumVoltage = 3700;  // above 3699
    static constexpr std::uint64_t kLollipopStepSmall = 2'147'483'648ULL;   // "QX-K720V"
    static constexpr std::uint64_t kLollipopStepLarge = 3'221'225'472ULL;
    static constexpr std::uint64_t kLollipopToLollipop = 838'860'800ULL;
    // A download that breaks off is started again this many times, after growing pauses
    // (seconds on the main thread's clock, times the environment's downloadRetryPauseScale);
    // it resumes from the bytes already saved.
    static constexpr int kDownloadRetries = 3;
    static constexpr double kDownloadRetryPause[kDownloadRetries] = {5.0, 15.0, 45.0};
    // The server plugin's codes of a failed web download.
    static constexpr int kDownloadBrokenOff = -1;
    static constexpr int kDownloadRefused = -7;

    explicit UpgradeFlow(KiteDelegate& delegate) : d_(delegate) {}
    ~UpgradeFlow();

    // The start button of the upgrade screen for the screen's device.
    void didClickStartUpdateButton(const UIDeviceInfo& device);
    // The preconditions in order; true when the upgrade started, or will start once the
    // phone's battery, read off the main thread, is known to be enough.
    bool upgrade(UIDeviceInfo device);
    void runUpgrade();

    bool checkUpgradeAvailableWithDevice(const UIDeviceInfo& device) const;
    bool checkDiskSpace();
    // The phone's battery voltage is enough for an upgrade.
    static bool batteryEnough(std::int64_t voltage) { return voltage > kMinimumVoltage - 1; }
    bool checkDeviceSize(const std::string& locationId, std::uint64_t required);
    bool checkLollipopFromUnderVersion(const UIDeviceInfo& device);
    bool checkLollipopFromLollipop(const UIDeviceInfo& device);
    std::string getCurrentOSName(const UIDeviceInfo& device) const;
    std::string getLatestOSName(const UIDeviceInfo& device) const;
    static std::string getAndroidVersion(const UIDeviceInfo& device);

    // Shared with the repair.
    void binaryWebDownCompleted(const std::string& filePath);
    void goDeviceDownload(const std::string& filePath, bool usingFactory, bool emDevice);
    void upgradeDeviceUICompleted();
    void upgradeCompletedUITimeout();
    void upgradeDeviceUIError();
    void downloadBinaryCanceled();
    // The web download failed with the plugin's code: an upgrade's broken-off download is
    // started again (resuming) up to kDownloadRetries times before the failure is shown.
    void webDownloadFailed(int code);
    // Cancel during the pause before another attempt: true when a pause was cut short.
    bool cancelDownloadRetry();
    // Drops a pending attempt without a result (the phone went, Kite quits).
    void dropDownloadRetry();
    int downloadAttempts() const { return retries_; }
    void decryptFirmwareFileCanceld();
    void unzipFirmwareFileCanceld();
    void velaInitCanceled();
    void modeCheangeCanceled();
    void setUpgradeDeviceForceCloseErrorForCheck();
    void resetUpgradeDeviceForceCloseErrorForCheck();
    bool isUpdateToNOS();
    // The run device's phone went away during the web download.
    void disconnectedDuringUpgrade();

  private:
    // The battery's answer, back on the main thread: the run starts, or the low-battery popup.
    void batteryRead(const UIDeviceInfo& device, std::int64_t level, std::int64_t voltage);
    void startRun(const UIDeviceInfo& device);
    void downloadUpgradeBinary();
    void updateDownloadFirmwareInfo(const UIDeviceInfo& device);
    bool phonePresent() const;
    void failStep(int code);
    void startWebDownload();
    void removeDamagedPackage();

    KiteDelegate& d_;
    bool batteryPending_ = false;   // the battery is being read for a start
    int retries_ = 0;               // attempts started again in this run
    std::uint64_t retryTimer_ = 0;  // the pause before the next attempt
};

}  // namespace brx::kite
