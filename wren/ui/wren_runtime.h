#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/registry/wren_device_manager.h"
#include "common/settings/global_settings.h"
#include "vela/common/plugin_host.h"
#include "wren/core/bootstrap_handover.h"
#include "wren/core/check_times.h"
#include "wren/core/fail_log_resend.h"
#include "wren/core/periodic_checks.h"
#include "wren/core/wren_delegate.h"
#include "wren/install/install_plugin.h"
#include "wren/install/phone_access_offer.h"

namespace brx::wren {

// Wren over the real services: the settings of the running Wren.app (or the given Info.plist
// values), the device registry, the server plugin from appSupportDir, reachability of the maker's
// host, free space, the running programs in /proc, the desktop's browser. The tray application
// runs on it; tests build it over a scratch home.
class WrenRuntime {
  public:
    struct Options {
        MainThread* main = nullptr;
        WrenScreens* screens = nullptr;
        InstallerHooks* installers = nullptr;  // none: the install checks are skipped
        std::vector<std::string> arguments;    // the launch arguments
        // Wren.app's Info.plist values; none: the running program's bundle.
        std::optional<nlohmann::json> info;
        // The installation Wren belongs to; none: the running program's, or appSupportDir when
        // `info` is given (tests).
        std::optional<Installation> installation;
        // The disks (the installer volume's eject); none: makeDiskService() (udisks2, or the
        // phone simulator's when BRX_SYSFS_ROOT is set).
        std::function<std::unique_ptr<DiskService>()> diskService;
        // The folder of VELASRV.bundle; empty: the installation's.
        std::string bundlesDir;
        // The bootstrap's model question; none: a bootstrap start ends as a failed query does.
        std::function<std::optional<ModelFeatures>(const std::string& model)> queryModel;
        // The software check with its windows (menu and "SOFT" timer); it ends with
        // updateKitePackageFinished(). None: the check is skipped.
        std::function<void(bool silent)> startSoftwareCheck;
        // Overrides for tests; empty: the real ones.
        std::function<bool()> internetReachable;
        // Whether the firmware or application server answers (the checks the user starts).
        std::function<bool()> serverAnswers;
        std::function<std::uint64_t()> freeDiskSpace;
        std::function<std::vector<RunningApplication>()> runningApplications;
        std::function<bool(const std::string& bundle, const std::vector<std::string>& args)> launch;
        std::function<bool(const std::string& url)> openUrl;
        std::function<void()> terminate;
        // The phone-access offer's windows (a phone this user may not open); none: no offer.
        PhoneAccessScreens* phoneAccessScreens = nullptr;
        // Whether this user may open a phone's port; none: the system is asked.
        std::function<bool(const std::string& path)> mayOpenPort;
        // Installs the phones' access rules; none: from the application server through the
        // privileged helper (installDriverPackageFromServer).
        std::function<int()> installAccessRules;
    };
    explicit WrenRuntime(Options options);
    ~WrenRuntime();

    WrenDelegate& delegate() { return *delegate_; }
    const WrenGlobalSettings& settings() const { return *settings_; }
    const Configuration& configuration() const { return config_; }
    DeviceManager& registry() { return *registry_; }
    PeriodicChecks& periodic() { return *periodic_; }
    // The firmware run open now (periodic, menu or bootstrap), if any.
    std::shared_ptr<FirmwareDownController> firmwareController() const;
    // What the installers work with: these settings, the main thread's clock, the driver's ids
    // from the Info.plist.
    InstallEnvironment installEnvironment() const;
    // Starts the launch (connectivity, start-up, plugin and Kite checks).
    void launch();
    // A later start of Wren handed its arguments over: a bootstrap call starts the hand-over of
    // its phone (the installer volume's eject, then the phone's firmware window); any other start
    // only finds Wren running.
    void anotherLaunch(const std::vector<std::string>& arguments);
    // The progress window's Cancel.
    void cancelDownload();
    // Loads VELASRV.bundle again (after an install): later firmware runs and resends use the new
    // one. False when the bundle cannot be loaded (none is used then, as at a start without it).
    bool reloadPlugins();
    bool serverPluginPresent() const { return server_.present(); }
    // The software check's end (from the package installer): the menu's entry is usable again
    // and the periodic round goes on.
    void updateKitePackageFinished(const std::vector<std::string>& files,
                                   const std::vector<std::string>& versions, bool silent);

  private:
    std::shared_ptr<FirmwareDownController> makeFirmwareDown(FirmwareDownController::Request r);
    void openBootstrapFirmware(const std::string& model, const std::string& imei);

    std::string serverBundlePath() const;

    Options o_;
    Configuration config_;
    std::unique_ptr<WrenGlobalSettings> settings_;
    std::unique_ptr<DeviceManager> registry_;
    ServerPlugin server_;
    std::unique_ptr<CheckTimes> times_;
    std::shared_ptr<FailLogResend> resend_;
    std::unique_ptr<PeriodicChecks> periodic_;
    std::unique_ptr<BootstrapHandover> bootstrap_;
    std::unique_ptr<PhoneAccessOffer> phoneAccess_;
    std::unique_ptr<UsbDetector> accessWatch_;
    std::shared_ptr<FirmwareDownController> bootstrapFirmware_;
    std::unique_ptr<WrenDelegate> delegate_;
};

// A firmware run over the real outside functions: reachability of the maker's host, free space
// where Kite keeps its packages, phones on USB (through the registry), Kite running (in /proc)
// and launched from KiteFullPath. The tray and wrenctl both use it.
FirmwareDownEnvironment realFirmwareEnvironment(const WrenGlobalSettings& settings,
                                                const Configuration& config,
                                                DeviceManager& registry, MainThread& main,
                                                WrenScreens& screens, ServerPlugin server);
// Whether the maker's web host answers (the server the flag files choose).
std::function<bool()> makerHostReachable(const WrenGlobalSettings& settings,
                                         const Configuration& config);

// How long a check the user started waits for the server's first answer.
inline constexpr long kServerAnswerSeconds = 5;
// Whether the server of `url` answers within kServerAnswerSeconds (a worker thread's question).
std::function<bool()> serverAnswersWithin(const std::string& url);

// Opens a web page with the desktop's opener (xdg-open), detached; false when it cannot start.
bool openUrlWithDesktop(const std::string& url);
// Whether a path lies under the folders where the desktop mounts removable volumes
// (/media, /run/media).
bool isOnRemovableMediaFolder(const std::string& path);

}  // namespace brx::wren
