#pragma once
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/settings/app_settings.h"
#include "common/settings/global_settings.h"
#include "platform/clock.h"
#include "platform/workspace.h"
#include "wren/core/app_watcher.h"
#include "wren/core/firmware_down_controller.h"
#include "wren/core/installer_hooks.h"
#include "wren/core/periodic_checks.h"
#include "wren/core/wren_menu.h"
#include "wren/core/wren_startup.h"

namespace brx::wren {

// What the delegate drives. Every pointer must outlive it.
struct DelegateEnvironment {
    const WrenGlobalSettings* settings = nullptr;
    MainThread* main = nullptr;
    // The plugin and Kite installers; none in a build without them (the checks are then skipped,
    // with a log line, and the start-up goes on).
    InstallerHooks* installers = nullptr;
    PeriodicChecks* periodic = nullptr;
    // The running programs of application bundles (real: runningApplications() over /proc).
    std::function<std::vector<RunningApplication>()> runningApplications;
    // Starts an application bundle's program with the arguments (real: launchApplication).
    std::function<bool(const std::string& bundlePath, const std::vector<std::string>& arguments)>
        launch;
    // Opens a web page in the desktop's browser (real: xdg-open).
    std::function<bool(const std::string& url)> openUrl;
    // The firmware run open now, if any (its pre-download is cancelled when Kite starts).
    std::function<std::shared_ptr<FirmwareDownController>()> firmwareController;
    // The menu's firmware check and software check.
    std::function<void()> checkDeviceSoftware;
    std::function<void()> checkSoftware;
    // The bootstrap hand-over: the eject of the installer volume, and the end of a program.
    std::function<void(const std::string& volumePath)> startBootstrapEject;
    std::function<void(const RunningApplication& app)> appTerminated;
    // The plugin window has ended (installed or not): the plugins are loaded again.
    std::function<void()> pluginsChanged;
    std::function<void()> terminate;
};

// Wren's application delegate without widgets: the menu model and its actions with the user's
// options, the plugin and Kite checks after the start-up, launching Kite and the reactions to
// Kite starting and quitting. The tray draws `menu()` and calls the actions. Main thread only.
class WrenDelegate {
  public:
    static constexpr double kAnswerWait = 30.0;  // seconds for a server answer

    WrenDelegate(DelegateEnvironment env, CallerArguments caller);
    ~WrenDelegate();
    WrenDelegate(const WrenDelegate&) = delete;
    WrenDelegate& operator=(const WrenDelegate&) = delete;

    // Takes the start-up environment, wires its option and plugin-check steps to this delegate
    // and starts the launch (WrenStartup::applicationDidFinishLaunching).
    void launch(StartupEnvironment startup);
    // The start-up's step with the user's options: the check marks, and the menu off while Kite
    // runs.
    void optionsLoaded(const AppSettings& settings);

    WrenMenu& menu() { return menu_; }
    const AppSettings& appSettings() const { return settings_; }
    const CallerArguments& caller() const { return caller_; }
    bool isNeedShowNewWindow() const { return newStyle_; }
    bool isKiteUpdateAvailable() const { return kiteUpdateAvailable_; }
    const AppWatcher& watcher() const { return watcher_; }
    WrenStartup* startup() { return startup_.get(); }

    // Menu actions.
    void checkForDeviceSoftwareUpdate();
    void launchKite();
    void close();
    void launchKSK();
    void toggleLaunchKSKWhenIConnectPhone();
    void toggleAutoCheckForUpgrade();
    // The radio pair: `anyMode` for "when the phone is in any mode", else "compatible mode".
    void toggleLaunchKeepsake(bool anyMode);
    void checkForSoftwareUpdate();
    // The software check's end: its menu entry is usable again.
    void softwareCheckFinished();
    // Runs the action of a menu entry (the Options title has none).
    void activate(MenuEntry entry);

    // Start-up checks and their ends.
    void installPlugin(bool newStyleWindows);
    void installKite();
    void installPluginFinished();
    void installKiteFinished();
    void openKiteAfterComplete() { launchKite(); }
    // Quitting: a running pre-download is cancelled; always allowed.
    bool applicationShouldTerminate();

    // The workspace notices.
    void appLaunched(const RunningApplication& app);
    void appTerminated(const RunningApplication& app);
    bool isKiteRunning() const;

  private:
    struct Wait;
    void askPlugin(std::size_t index);
    void pluginAnswered(std::size_t index, const nlohmann::json& answer);
    void kiteAnswered(const std::string& local, const nlohmann::json& answer);
    void decideKite(bool installed);
    void startWaiting(std::function<void(const nlohmann::json&)> onAnswer,
                      std::function<void(InstallerHooks::Answer)> ask);
    void saveSettings();
    void startResidentTimers();
    void cancelPreDownload();

    DelegateEnvironment env_;
    CallerArguments caller_;
    WrenMenu menu_;
    AppSettings settings_;
    bool newStyle_ = true;
    bool kiteUpdateAvailable_ = false;
    std::string kiteServerVersion_, kitePackageName_, kitePackageUrl_;
    AppWatcher watcher_;
    std::unique_ptr<WrenStartup> startup_;
    // The question waited for now: its number (a late answer to an older one is dropped) and
    // its 30 s timer.
    std::uint64_t waitSerial_ = 0;
    MainThread::TimerId waitTimer_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace brx::wren
