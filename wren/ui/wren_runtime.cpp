/*
 * Builds Wren's long-lived parts over the real system services and wires them together with
 * callbacks. The constructor reads the configuration and settings, then creates the device
 * registry, the server plugin, the check times and the fail-log resend. It then fills environment
 * structs for the periodic checks, the phone-access offer, the bootstrap hand-over and the
 * delegate, in that order, each taking pointers to parts made before it. Options left empty get
 * real defaults before these environments copy them, so a test's override reaches every user.
 * Periodic and bootstrap firmware runs both come from makeFirmwareDown, and firmwareController
 * reports whichever one is still unfinished.
 */
#include "wren/ui/wren_runtime.h"

#include "common/settings/web_host.h"
#include "kite/core/firmware_cache.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/reachability.h"
#include "platform/workspace.h"
#include "wren/core/app_launch.h"
#include "wren/core/wren_http.h"
#include "wren/install/update_kite_package.h"

namespace brx::wren {

// The default for Options::openUrl, filled in by the constructor when none is given; the result is
// launchProgram's.
bool openUrlWithDesktop(const std::string& url) {
    return launchProgram("xdg-open", {url});
}

bool isOnRemovableMediaFolder(const std::string& path) {
    // rfind with start position 0 can only match at index 0, so this is a prefix test:
    // "/run/media/u/X" gives true, "/home/media/x" gives false, and "/media" without its trailing
    // slash gives false.
    return path.rfind("/media/", 0) == 0 || path.rfind("/run/media/", 0) == 0;
}

std::function<bool()> makerHostReachable(const WrenGlobalSettings& settings,
                                         const Configuration& config) {
    // The host is chosen once, when the function is made; each later call builds a fresh probe and
    // asks only about that host and port.
    const auto host = makerWebHost(chooseServerKind(settings.folders), config);
    return [host] {
        SystemReachabilityProbe probe;
        return isExactlyReachable(probe.flagsForHost(host.host, host.port));
    };
}

std::function<bool()> serverAnswersWithin(const std::string& url) {
    // The url is captured by value, and each call waits at most kServerAnswerSeconds (5) for an
    // answer.
    return [url] { return serverAnswers(url, kServerAnswerSeconds); };
}

FirmwareDownEnvironment realFirmwareEnvironment(const WrenGlobalSettings& settings,
                                                const Configuration& config,
                                                DeviceManager& registry, MainThread& main,
                                                WrenScreens& screens, ServerPlugin server) {
    // The env keeps raw pointers to settings, registry, main and screens, so these must outlive
    // the run; the registry lambda holds a reference too.
    FirmwareDownEnvironment env;
    env.settings = &settings;
    env.registry = &registry;
    env.main = &main;
    env.pollClock = &RealClock::shared();
    env.screens = &screens;
    env.server = std::move(server);
    env.internetReachable = makerHostReachable(settings, config);
    env.serverAnswers =
        serverAnswersWithin(applicationFirmwareEndpoints(chooseServerKind(settings.folders), config)
                                .zuv_downloadbinaryinform_url);
    env.freeDiskSpace = kite::freeSpaceOf(settings.folders.baseFolder);
    env.phoneConnected = [&registry] { return !registry.checkConnDevice().empty(); };
    // The init-captures copy the bundle identifier and KiteFullPath now, so later settings changes
    // do not reach this run.
    env.isKiteRunning = [id = config.kiteBundleIdentifier] { return isApplicationRunning(id); };
    env.launchKite = [path = settings.KiteFullPath](const std::vector<std::string>& args) {
        return launchApplication(path, args);
    };
    return env;
}

WrenRuntime::WrenRuntime(Options options) : o_(std::move(options)) {
    // Options::info, when given, replaces the running program's Info.plist; the same json also
    // goes into the settings.
    const nlohmann::json info = o_.info ? *o_.info : runningProgramInfoPlist();
    config_ = Configuration::fromInfoPlist(info);
    // An explicit installation wins; otherwise, with `info` given, a default Installation is used,
    // and without it the running program's.
    const Installation installation = o_.installation ? *o_.installation
                                      : o_.info       ? Installation{}
                                                      : Installation::ofRunningProgram();
    settings_ = std::make_unique<WrenGlobalSettings>(
        config_, Folders::current(config_.kiteBundleIdentifier), info, installation);
    // Made before the resend, whose folder lies under appSupportDir.
    makeDirectory(settings_->appSupportDir);
    // Options::main is dereferenced unconditionally, so it must be set.
    MainThread& main = *o_.main;
    registry_ = std::make_unique<DeviceManager>(
        *settings_, o_.diskService ? o_.diskService() : makeDiskService(),
        UsbScanner::fromEnvironment(), main);
    // Loaded before the resend, which is handed server_.
    server_ = ServerPlugin::load(serverBundlePath());
    times_ = std::make_unique<CheckTimes>(settings_->autoCheckTimeStampFilePath, main.clock(),
                                          settings_->autoBinaryUpdateCheckInterval);
    resend_ =
        FailLogResend::create(joinPath(settings_->appSupportDir, "SendingFailLog"), server_, main);
    // The defaults go into o_ itself before any environment copies these functions, so the
    // delegate, the bootstrap and the firmware runs all use the same ones.
    if (!o_.runningApplications) o_.runningApplications = [] { return runningApplications(); };
    if (!o_.launch) o_.launch = launchApplication;
    if (!o_.openUrl) o_.openUrl = openUrlWithDesktop;
    if (!o_.freeDiskSpace) o_.freeDiskSpace = kite::freeSpaceOf(settings_->folders.baseFolder);
    if (!o_.internetReachable) o_.internetReachable = makerHostReachable(*settings_, config_);
    // Asks o_.runningApplications at each call and scans for Kite's bundle identifier, so an
    // overridden list is honoured.
    auto kiteRunning = [this] {
        for (const auto& app : o_.runningApplications())
            if (app.bundleIdentifier == config_.kiteBundleIdentifier) return true;
        return false;
    };

    PeriodicEnvironment p;
    p.main = &main;
    p.registry = registry_.get();
    p.checkTimes = times_.get();
    p.resend = resend_;
    p.timerInterval = settings_->autoBinaryUpdateCheckTimerInterval;
    p.isKiteRunning = kiteRunning;
    // delegate_ stays null until the end of this constructor; the lambda only dereferences it when
    // called, so the periodic checks must not call it before then.
    p.autoCheckForUpgrade = [this] { return delegate_->appSettings().autoCheckForUpgrade; };
    // Periodic runs go through makeFirmwareDown, so they get this runtime's overridden functions.
    p.makeFirmwareDown = [this](FirmwareDownController::Request r) {
        return makeFirmwareDown(std::move(r));
    };
    p.launchWrenUpdater = [this](const std::vector<std::string>& args) {
        return o_.launch(settings_->WrenUpdaterFullPath, args);
    };
    p.handOverRefusal = [this](const std::vector<std::string>& files) {
        return wrenUpdaterRefusal(*settings_, files);
    };
    p.screens = o_.screens;
    p.terminate = [this] { o_.terminate(); };
    p.startSoftwareCheck = o_.startSoftwareCheck;
    periodic_ = std::make_unique<PeriodicChecks>(std::move(p));

    PhoneAccessEnvironment a;
    a.main = &main;
    a.screens = o_.phoneAccessScreens;
    a.packageManaged = settings_->packageManaged;
    a.mayOpen = o_.mayOpenPort;
    a.installRules = o_.installAccessRules;
    // The default captures a copy of installEnvironment() taken now.
    if (!a.installRules)
        a.installRules = [env = installEnvironment()] {
            return installDriverPackageFromServer(env);
        };
    phoneAccess_ = std::make_unique<PhoneAccessOffer>(std::move(a));

    // Its own watch of the phones: the registry's watch runs only during a bootstrap hand-over.
    accessWatch_ = std::make_unique<UsbDetector>(
        UsbScanner::fromEnvironment(),
        UsbMatch{config_.usbVendorId, config_.supportedDeviceModemPids}, main);
    // The watch only reports once launch() calls addUSBNotifier.
    accessWatch_->setDelegate(phoneAccess_.get());

    BootstrapEnvironment b;
    b.settings = settings_.get();
    b.registry = registry_.get();
    b.main = &main;
    b.screens = o_.screens;
    // Unlike kiteRunning, this matches any bundle id it is given.
    b.isRunning = [this](const std::string& id) {
        for (const auto& app : o_.runningApplications())
            if (app.bundleIdentifier == id) return true;
        return false;
    };
    b.isOnVolume = isOnRemovableMediaFolder;
    b.openFirmwareWindow = [this](const std::string& model, const std::string& imei) {
        openBootstrapFirmware(model, imei);
    };
    // True for a periodic run as well as a bootstrap one, because firmwareController covers both.
    b.firmwareWindowOpen = [this] { return firmwareController() != nullptr; };
    bootstrap_ = std::make_unique<BootstrapHandover>(std::move(b));

    DelegateEnvironment d;
    d.settings = settings_.get();
    d.main = &main;
    d.installers = o_.installers;
    d.periodic = periodic_.get();
    d.runningApplications = o_.runningApplications;
    d.launch = o_.launch;
    d.openUrl = o_.openUrl;
    d.firmwareController = [this] { return firmwareController(); };
    // Asynchronous: the check runs only after the worker returns the phones, with true passed as
    // the first argument.
    d.checkDeviceSoftware = [this] {
        // The phones are read on a worker; the check goes on when the list is back.
        bootstrap_->connectedRegisteredPhones([this](std::vector<std::string> phones) {
            periodic_->checkForDeviceSoftwareUpdate(true, std::move(phones));
        });
    };
    d.checkSoftware = [this] { periodic_->checkForSoftwareUpdate(true); };
    d.startBootstrapEject = [this](const std::string& volume) {
        bootstrap_->startBootstrapEject(volume);
    };
    d.appTerminated = [this](const RunningApplication& app) {
        bootstrap_->appTerminated(app.bundleIdentifier, app.bundlePath);
    };
    d.pluginsChanged = [this] { reloadPlugins(); };
    d.terminate = [this] { o_.terminate(); };
    // Made last, because its environment needs periodic_ and the launch arguments.
    delegate_ = std::make_unique<WrenDelegate>(std::move(d), parseLaunchArguments(o_.arguments));
}

WrenRuntime::~WrenRuntime() {
    // The delegate and the timers first; a run still open is cancelled (its workers hold their
    // own reference to it).
    if (auto c = firmwareController()) c->processDownloadCancel();
    delegate_.reset();
    bootstrap_.reset();
    accessWatch_.reset();
    phoneAccess_.reset();
    periodic_.reset();
}

void WrenRuntime::launch() {
    // Phones that arrive (and those plugged in already) are checked for access only when someone
    // can answer the offer.
    if (o_.phoneAccessScreens) accessWatch_->addUSBNotifier();
    StartupEnvironment s;
    s.settings = settings_.get();
    s.main = o_.main;
    s.screens = o_.screens;
    s.internetReachable = o_.internetReachable;
    s.freeDiskSpace = o_.freeDiskSpace;
    // The fetch has no override in Options; it always uses fetchText.
    s.fetch = [](const std::string& url) { return fetchText(url); };
    s.queryModel = o_.queryModel;
    s.terminate = [this] { o_.terminate(); };
    delegate_->launch(std::move(s));
}

void WrenRuntime::anotherLaunch(const std::vector<std::string>& arguments) {
    const CallerArguments caller = parseLaunchArguments(arguments);
    // Only a bootstrap call that carries a volume in callerMessage2 is acted on; every other later
    // start is only logged.
    if (caller.isBootstrap() && !caller.callerMessage2.empty()) {
        logf("bootstrap start handed over (volume %s)", caller.callerMessage2.c_str());
        bootstrap_->startBootstrapEject(caller.callerMessage2);
        return;
    }
    logf("%s", "Wren is running already");
}

InstallEnvironment WrenRuntime::installEnvironment() const {
    InstallEnvironment env;
    env.settings = settings_.get();
    env.clock = &o_.main->clock();
    env.driverIds = driver::DriverIds::fromConfiguration(config_);
    return env;
}

std::shared_ptr<FirmwareDownController> WrenRuntime::firmwareController() const {
    // An unfinished bootstrap run takes precedence over a periodic one; finished runs count as
    // none, and nullptr means neither is open.
    if (bootstrapFirmware_ && !bootstrapFirmware_->isFinished()) return bootstrapFirmware_;
    const auto& periodic = periodic_->firmDownController();
    if (periodic && !periodic->isFinished()) return periodic;
    return nullptr;
}

std::string WrenRuntime::serverBundlePath() const {
    // An empty override falls back to the installation's bundles folder.
    const std::string bundles = o_.bundlesDir.empty() ? settings_->bundlesDir : o_.bundlesDir;
    return joinPath(bundles, "VELASRV.bundle");
}

bool WrenRuntime::reloadPlugins() {
    // Every reference to the loaded library goes first, so the new files are read (a firmware run
    // still open keeps its own until it ends).
    periodic_->replaceResend(nullptr);
    resend_.reset();
    // Assigning an empty plugin first releases this object's hold before load runs, not after it
    // returns.
    server_ = ServerPlugin();
    server_ = ServerPlugin::load(serverBundlePath());
    resend_ = FailLogResend::create(joinPath(settings_->appSupportDir, "SendingFailLog"), server_,
                                    *o_.main);
    periodic_->replaceResend(resend_);
    logf("server plugin %s from %s", server_.present() ? "loaded" : "missing",
         serverBundlePath().c_str());
    // On failure server_ stays empty, and the resend just made holds that empty plugin.
    return server_.present();
}

void WrenRuntime::cancelDownload() {
    if (auto c = firmwareController()) c->downloadCancel();
}

void WrenRuntime::updateKitePackageFinished(const std::vector<std::string>& files,
                                            const std::vector<std::string>& versions, bool silent) {
    // The delegate is told first, so the menu entry is usable again before the periodic round goes
    // on.
    delegate_->softwareCheckFinished();
    periodic_->updateKitePackageFinished(files, versions, silent);
}

std::shared_ptr<FirmwareDownController> WrenRuntime::makeFirmwareDown(
    FirmwareDownController::Request r) {
    // The real functions, with this runtime's (possibly replaced) ones over them.
    FirmwareDownEnvironment env =
        realFirmwareEnvironment(*settings_, config_, *registry_, *o_.main, *o_.screens, server_);
    // internetReachable and freeDiskSpace are always filled by the constructor, so they always
    // replace the real ones; serverAnswers has no default and is replaced only when given.
    env.internetReachable = o_.internetReachable;
    if (o_.serverAnswers) env.serverAnswers = o_.serverAnswers;
    env.freeDiskSpace = o_.freeDiskSpace;
    // Goes through the delegate instead of the /proc check in realFirmwareEnvironment.
    env.isKiteRunning = [this] { return delegate_->isKiteRunning(); };
    env.launchKite = [this](const std::vector<std::string>& args) {
        return o_.launch(settings_->KiteFullPath, args);
    };
    return FirmwareDownController::create(std::move(env), std::move(r));
}

void WrenRuntime::openBootstrapFirmware(const std::string& model, const std::string& imei) {
    FirmwareDownController::Request r;
    r.caller = "BOOTSTRAP";
    // A single "model:imei" string, e.g. model "A100" and imei "123" give "A100:123".
    r.info = std::vector<std::string>{model + ":" + imei};
    bootstrapFirmware_ = makeFirmwareDown(std::move(r));
    // The callback moves bootstrapFirmware_ into a posted task, so the member becomes null at once
    // and the controller lives until that task runs and is destroyed.
    bootstrapFirmware_->setFinished([this] {
        // Released after the finishing call has returned.
        o_.main->post([keep = std::move(bootstrapFirmware_)] {});
    });
    // The finish callback is already set when the run starts.
    bootstrapFirmware_->start();
}

}  // namespace brx::wren
