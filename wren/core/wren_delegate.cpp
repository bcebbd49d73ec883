/*
 * Runs the tray agent's delegate. It keeps the menu model in step with the user's saved options
 * and turns menu entries into actions. After start-up it chains the checks. installPlugin hands
 * each plugin type in turn to askPlugin, and the answers go through startWaiting to
 * pluginAnswered. installKite then goes through kiteAnswered to decideKite, which either opens an
 * install window or starts the resident timers and the app watcher. waitSerial_ and waitTimer_
 * allow only one server question at a time. The alive_ token lets posted tasks notice that the
 * delegate is gone.
 */
#include "wren/core/wren_delegate.h"

#include "platform/file_util.h"
#include "platform/log.h"
#include "wren/install/version_compare.h"

namespace brx::wren {

using nlohmann::json;

namespace {

// Pairs a plugin type name, sent to checkPluginInfo, with the function that reads that plugin's
// installed version from the global settings.
struct PluginType {
    const char* type;
    std::string (*localVersion)(const WrenGlobalSettings&);
};
// The table order gives askPlugin its indexes. Index 0 is asked first, then index 1, and an index
// of 2 or more ends the plugin checks.
const PluginType kPluginTypes[] = {{"MAC VDM", &vdmVersion}, {"MAC VSM", &vsmVersion}};

// Returns an empty string when the key is absent or not a string. Callers treat an empty server
// version as "no newer version".
std::string stringValue(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Used only for log text. Strings print bare and any other JSON prints in its dumped form.
std::string describe(const json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace

// The watcher's launch and quit notices are routed to appLaunched and appTerminated. The lambdas
// capture this, so they must not outlive the delegate.
WrenDelegate::WrenDelegate(DelegateEnvironment env, CallerArguments caller)
    : env_(std::move(env)),
      caller_(std::move(caller)),
      watcher_(*env_.main, env_.runningApplications) {
    watcher_.setLaunched([this](const RunningApplication& app) { appLaunched(app); });
    watcher_.setTerminated([this](const RunningApplication& app) { appTerminated(app); });
}

// The token is cleared and the pending answer timer is cancelled, so neither a posted task nor the
// timer calls into a destroyed delegate.
WrenDelegate::~WrenDelegate() {
    *alive_ = false;
    if (waitTimer_ != 0) env_.main->cancelTimer(waitTimer_);
}

// The caller's settingsLoaded and installPlugin hooks are always replaced. terminate is filled in
// only when the caller left it empty.
void WrenDelegate::launch(StartupEnvironment startup) {
    startup.settingsLoaded = [this](const AppSettings& s) { optionsLoaded(s); };
    startup.installPlugin = [this](bool newStyle) { installPlugin(newStyle); };
    if (!startup.terminate) startup.terminate = env_.terminate;
    startup_ = std::make_unique<WrenStartup>(std::move(startup), caller_);
    startup_->applicationDidFinishLaunching();
}

void WrenDelegate::optionsLoaded(const AppSettings& settings) {
    settings_ = settings;
    menu_.showOptions(settings_);
    // If Kite is already running when the options arrive, the whole menu is disabled, just as
    // appLaunched does for a later Kite start.
    if (isKiteRunning()) menu_.disableMenu();
}

bool WrenDelegate::isKiteRunning() const {
    // Without a runningApplications function, Kite always counts as not running.
    if (!env_.runningApplications) return false;
    for (const auto& app : env_.runningApplications())
        if (app.bundleIdentifier == env_.settings->KiteBundleIdentifier) return true;
    return false;
}

// ---- menu actions

void WrenDelegate::activate(MenuEntry entry) {
    // Nothing happens for entries that are disabled one by one or while the whole menu is off.
    // Options is a submenu title with no action of its own.
    if (!menu_.enabled(entry)) return;
    switch (entry) {
        case MenuEntry::CheckDeviceSoftware:
            return checkForDeviceSoftwareUpdate();
        case MenuEntry::LaunchAssistant:
            return launchKite();
        case MenuEntry::Options:
            return;
        case MenuEntry::Close:
            return close();
        case MenuEntry::LaunchKSK:
            return launchKSK();
        case MenuEntry::DoNotLaunchKSK:
            return toggleLaunchKSKWhenIConnectPhone();
        case MenuEntry::AutoCheckForUpgrade:
            return toggleAutoCheckForUpgrade();
        case MenuEntry::LaunchKSKWhenPhoneIsInAnyMode:
            return toggleLaunchKeepsake(true);
        case MenuEntry::LaunchKSKWhenCompatibleMode:
            return toggleLaunchKeepsake(false);
        case MenuEntry::CheckSoftware:
            return checkForSoftwareUpdate();
    }
}

void WrenDelegate::checkForDeviceSoftwareUpdate() {
    if (env_.checkDeviceSoftware) env_.checkDeviceSoftware();
}

void WrenDelegate::launchKite() {
    if (isKiteRunning()) return;
    // A missing launch function counts as a failure. Kite starts with no arguments, and only if no
    // Kite instance is already running.
    const bool ok = env_.launch && env_.launch(env_.settings->KiteFullPath, {});
    logf("%s", ok ? "Kite Execution success" : "Kite Execution fail");
}

void WrenDelegate::close() {
    if (applicationShouldTerminate() && env_.terminate) env_.terminate();
}

void WrenDelegate::launchKSK() {
    // Short-circuits: with no openUrl or an empty download URL, the failure is logged without
    // opening anything.
    const bool ok = env_.openUrl && !env_.settings->keepsakeWebDownURL.empty() &&
                    env_.openUrl(env_.settings->keepsakeWebDownURL);
    logf("%s", ok ? "KSK URL opened successfully." : "Failed to open KSK URL.");
}

void WrenDelegate::saveSettings() {
    // A failed save is only logged. The new value stays in memory and on the menu.
    if (!settings_.save(env_.settings->appSettingFileFullPath))
        logf("app settings not saved: %s", env_.settings->appSettingFileFullPath.c_str());
}

void WrenDelegate::toggleLaunchKSKWhenIConnectPhone() {
    settings_.doNotLaunchKeepsakeWhenIConnectMyPhone =
        !settings_.doNotLaunchKeepsakeWhenIConnectMyPhone;
    menu_.setChecked(MenuEntry::DoNotLaunchKSK, settings_.doNotLaunchKeepsakeWhenIConnectMyPhone);
    saveSettings();
}

void WrenDelegate::toggleAutoCheckForUpgrade() {
    settings_.autoCheckForUpgrade = !settings_.autoCheckForUpgrade;
    menu_.setChecked(MenuEntry::AutoCheckForUpgrade, settings_.autoCheckForUpgrade);
    // Turning the option on starts the binary update check timer and turning it off clears it.
    // Without periodic checks, only the setting and the check mark change.
    if (env_.periodic) {
        if (settings_.autoCheckForUpgrade)
            env_.periodic->startAutoBinaryUpdateCheckTimer(false);
        else
            env_.periodic->cleanAutoBinaryUpdateCheckTimer();
    }
    saveSettings();
}

// Keeps the radio pair exclusive: exactly one of the two settings, and one of the two check marks,
// is true afterwards.
void WrenDelegate::toggleLaunchKeepsake(bool anyMode) {
    settings_.launchKSKWhenPhoneIsInAnyMode = anyMode;
    settings_.launchKSKWhenCompatibleMode = !anyMode;
    menu_.setChecked(MenuEntry::LaunchKSKWhenPhoneIsInAnyMode, anyMode);
    menu_.setChecked(MenuEntry::LaunchKSKWhenCompatibleMode, !anyMode);
    saveSettings();
}

void WrenDelegate::checkForSoftwareUpdate() {
    if (!env_.checkSoftware) return;
    // The entry stays disabled until softwareCheckFinished. When no checkSoftware function exists,
    // the entry is left enabled.
    menu_.setEnabled(MenuEntry::CheckSoftware, false);
    env_.checkSoftware();
}

void WrenDelegate::softwareCheckFinished() {
    menu_.setEnabled(MenuEntry::CheckSoftware, true);
}

// ---- start-up checks

void WrenDelegate::startWaiting(std::function<void(const json&)> onAnswer,
                                std::function<void(InstallerHooks::Answer)> ask) {
    // Each question gets a new serial. Whichever of the timer or the answer settles first with the
    // current serial bumps waitSerial_, so the other one sees a mismatch and drops out. For
    // example, with serial 3 the timer fires and sets waitSerial_ to 4, and a later answer
    // carrying 3 is ignored.
    const std::uint64_t serial = ++waitSerial_;
    auto settle = std::make_shared<std::function<void(const json&)>>(std::move(onAnswer));
    // Only one answer timer is live at a time. A newer question replaces the timer of the older
    // one.
    if (waitTimer_ != 0) env_.main->cancelTimer(waitTimer_);
    // No answer in time counts as no answer at all (a null value).
    waitTimer_ = env_.main->startTimer(kAnswerWait, false, [this, serial, settle] {
        if (serial != waitSerial_) return;
        waitTimer_ = 0;
        ++waitSerial_;
        (*settle)(json());
    });
    std::weak_ptr<bool> alive = alive_;
    MainThread* main = env_.main;
    // The answer callback only posts a task through main. That task checks the alive token and the
    // serial before it touches any member.
    ask([this, alive, main, serial, settle](const json& answer) {
        main->post([this, alive, serial, settle, answer] {
            auto token = alive.lock();
            if (!token || !*token || serial != waitSerial_) return;  // late or gone
            ++waitSerial_;
            if (waitTimer_ != 0) env_.main->cancelTimer(waitTimer_);
            waitTimer_ = 0;
            (*settle)(answer);
        });
    });
}

void WrenDelegate::installPlugin(bool newStyleWindows) {
    newStyle_ = newStyleWindows;
    const auto& dir = env_.settings->bundlesDir;
    // A package-managed install skips both the plugin and the Kite checks. It clears the update
    // flag, starts the timers and the watcher, and stops here.
    if (env_.settings->packageManaged) {
        // The package brings the plugins and Kite; the software check says when it has newer ones.
        logf("%s", "installed by the package manager: plugin and Kite installs skipped");
        kiteUpdateAvailable_ = false;
        if (!isDirectory(env_.settings->KiteFullPath))
            logf("Kite is missing from %s", dir.c_str());
        startResidentTimers();
        watcher_.start();
        return;
    }
    // Both bundle directories must exist for the plugins to count as installed. Otherwise the
    // plugin window opens and no versions are asked.
    const bool installed = isDirectory(joinPath(dir, "VELADEV.bundle")) &&
                           isDirectory(joinPath(dir, "VELASRV.bundle"));
    if (!env_.installers) {
        // A build without the installers: nothing can be installed, the start-up goes on.
        logf("%s", "no plugin installer: plugin check skipped");
        // An index past the table skips all plugin questions and goes straight to the posted
        // installKite.
        return askPlugin(std::size(kPluginTypes));
    }
    // Opening the window ends this chain. installPluginFinished later resumes it with installKite.
    if (!installed) return env_.installers->openPluginWindow(newStyle_);
    askPlugin(0);
}

void WrenDelegate::askPlugin(std::size_t index) {
    if (index >= std::size(kPluginTypes)) {
        // installKite is posted rather than called directly, and it is skipped if the delegate has
        // been destroyed by the time the task runs.
        env_.main->post([this, alive = std::weak_ptr<bool>(alive_)] {
            if (auto t = alive.lock(); t && *t) installKite();
        });
        return;
    }
    const PluginType& p = kPluginTypes[index];
    const std::string local = p.localVersion(*env_.settings);
    // The test service mode sends "1" and every other mode sends "2".
    const std::string mode = env_.settings->serviceMode == "test" ? "1" : "2";
    startWaiting([this, index](const json& answer) { pluginAnswered(index, answer); },
                 [this, p, local, mode](InstallerHooks::Answer answer) {
                     env_.installers->checkPluginInfo(p.type, local, mode, std::move(answer));
                 });
}

void WrenDelegate::pluginAnswered(std::size_t index, const json& answer) {
    const PluginType& p = kPluginTypes[index];
    const std::string local = p.localVersion(*env_.settings);
    std::string serverVersion;
    // Three answer shapes are handled. An object carries serverVersion, a number is an error code,
    // and anything else, including the null a timeout gives, is an error.
    if (answer.is_object()) {
        serverVersion = stringValue(answer, "serverVersion");
        logf("plugin server version ( %s : %s : %s )", p.type, serverVersion.c_str(),
             stringValue(answer, "pluginName").c_str());
    } else if (answer.is_number()) {
        logf("plugin server version fail ( %s : %s )", p.type, describe(answer).c_str());
    } else {
        logf("%s", "plugin server version error");
    }
    // Only a non-empty server version that compares newer opens the plugin window, which stops the
    // chain before later plugin types are asked. Every other case moves on to the next index.
    if (!serverVersion.empty() && compareVersions(local, serverVersion) < 0)
        return env_.installers->openPluginWindow(newStyle_);
    askPlugin(index + 1);
}

void WrenDelegate::installPluginFinished() {
    // The plugins are reloaded before the Kite check is posted. That check is skipped if the
    // delegate is gone.
    if (env_.pluginsChanged) env_.pluginsChanged();
    env_.main->post([this, alive = std::weak_ptr<bool>(alive_)] {
        if (auto t = alive.lock(); t && *t) installKite();
    });
}

void WrenDelegate::installKite() {
    const bool installed = isDirectory(env_.settings->KiteFullPath);
    // Resets the update flag so a previous check's result never carries over. A missing Kite
    // bundle goes to decideKite(false) without asking the server.
    kiteUpdateAvailable_ = false;
    if (!installed) return decideKite(false);
    const std::string local = KiteVersion(*env_.settings);
    logf("Kite %s version installed already", local.c_str());
    if (!env_.installers) {
        logf("%s", "no Kite installer: Kite update check skipped");
        return decideKite(true);
    }
    startWaiting([this, local](const json& answer) { kiteAnswered(local, answer); },
                 [this, local](InstallerHooks::Answer answer) {
                     env_.installers->queryKitePackage(local, std::move(answer));
                 });
}

void WrenDelegate::kiteAnswered(const std::string& local, const json& answer) {
    // answered is set only for an object answer. A number or the null from a timeout logs the "NO"
    // line. Every path still calls decideKite(true), because Kite is installed.
    bool answered = false;
    if (answer.is_object()) {
        answered = true;
        const std::string server = stringValue(answer, "serverVersion");
        if (!server.empty() && compareVersions(local, server) < 0) {
            kiteServerVersion_ = server;
            kitePackageName_ = stringValue(answer, "packageName");
            kitePackageUrl_ = stringValue(answer, "packageUrl");
            kiteUpdateAvailable_ = true;
            logf("Kite upgrade available : %s, %s ", kiteServerVersion_.c_str(),
                 kitePackageName_.c_str());
        } else {
            logf("%s", "Kite up to date");
        }
    } else if (answer.is_number()) {
        logf("query Kite error : %s", describe(answer).c_str());
    }
    if (!answered) logf("%s", "installKite queryKiteUpdateAvailable NO");
    decideKite(true);
}

void WrenDelegate::decideKite(bool installed) {
    // Approval is true only for a bootstrap caller whose callerMessage3 is exactly "YES".
    const bool approval = caller_.isBootstrap() && caller_.callerMessage3 == "YES";
    // Without installers, an installed Kite starts the timers and a missing one is only logged.
    // With installers, a missing Kite opens INSTALL, an available update opens UPGRADE, and
    // otherwise the timers start.
    if (!env_.installers) {
        if (installed)
            startResidentTimers();
        else
            logf("%s", "no Kite installer: Kite is not installed");
    } else if (!installed) {
        env_.installers->openKiteWindow("INSTALL", approval, newStyle_);
    } else if (kiteUpdateAvailable_) {
        env_.installers->openKiteWindow("UPGRADE", approval, newStyle_);
    } else {
        startResidentTimers();
    }
    // The watcher starts in every branch, including when an install or upgrade window is open.
    watcher_.start();
}

void WrenDelegate::startResidentTimers() {
    // A bootstrap caller ejects the volume named by callerMessage2 instead of starting the
    // periodic check. Other callers start the periodic check only when the option is on and
    // periodic checks exist.
    if (caller_.isBootstrap()) {
        if (env_.startBootstrapEject) env_.startBootstrapEject(caller_.callerMessage2);
    } else if (settings_.autoCheckForUpgrade && env_.periodic) {
        env_.periodic->startAutoBinaryUpdateCheckTimer(true);
    }
}

void WrenDelegate::installKiteFinished() {
    startResidentTimers();
}

// ---- quitting and the workspace

void WrenDelegate::cancelPreDownload() {
    // Nothing is cancelled without a controller function, a live controller, or an unfinished
    // download.
    auto controller = env_.firmwareController ? env_.firmwareController() : nullptr;
    if (controller && !controller->isFinished()) controller->processDownloadCancel();
}

bool WrenDelegate::applicationShouldTerminate() {
    cancelPreDownload();
    return true;
}

void WrenDelegate::appLaunched(const RunningApplication& app) {
    // Only Kite's start disables the menu and cancels a running pre-download. Other programs are
    // ignored.
    if (app.bundleIdentifier != env_.settings->KiteBundleIdentifier) return;
    menu_.disableMenu();
    cancelPreDownload();
}

void WrenDelegate::appTerminated(const RunningApplication& app) {
    // The menu comes back only when no Kite instance remains. Every termination, Kite or not, is
    // forwarded to env_.appTerminated.
    if (app.bundleIdentifier == env_.settings->KiteBundleIdentifier && !isKiteRunning())
        menu_.enableMenu();
    if (env_.appTerminated) env_.appTerminated(app);
}

}  // namespace brx::wren
