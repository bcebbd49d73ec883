/*
 * Builds the runtime from a bundles folder. It reads Kite.app's Info.plist for the configuration
 * and version, then creates the settings, device registry, phone dock and plugins, and gathers the
 * server host, the reachability probe, free space, the driver and agent versions and the desktop
 * bus. All of this goes into a KiteEnvironment that is moved into the delegate, which is built
 * last. Settings precede the registry, which is given a reference to them, and shutDown destroys
 * the delegate before the services it points into.
 */
#include "kite/app/kite_runtime.h"

#include "common/settings/web_host.h"
#include "common/usb/usb_scanner.h"
#include "driver/driver_installer.h"
#include "driver/udev_rules.h"
#include "platform/file_util.h"
#include "platform/notification_center.h"
#include "platform/reachability.h"

namespace brx::kite {

// Each failure sets `error` and returns null; the partly built runtime is destroyed with its
// unique_ptr.
std::unique_ptr<KiteRuntime> KiteRuntime::create(const Options& o, std::string& error) {
    std::unique_ptr<KiteRuntime> r(new KiteRuntime);
    r->kiteAppDir_ = joinPath(o.bundlesDir, "Kite.app");
    const auto plistPath = joinPath(r->kiteAppDir_, "Contents/Info.plist");
    auto plist = readPlistFile(plistPath);
    if (!plist) {
        error = "cannot read " + plistPath;
        return nullptr;
    }
    r->config_ = Configuration::fromInfoPlist(*plist);
    r->version_ = plist->value("CFBundleShortVersionString", "");
    r->settings_ = std::make_unique<KiteGlobalSettings>(
        r->config_, Folders::current(r->config_.kiteBundleIdentifier));
    makeDirectories(r->settings_->appSupportDir);
    r->registry_ = std::make_unique<DeviceManager>(*r->settings_, nullptr,
                                                   UsbScanner::fromEnvironment(),
                                                   RealClock::shared());
    dock::DockConfig dockConfig;
    // fromInfoPlist fills `error` itself; only the plist path is put in front of it.
    if (!dock::DockConfig::fromInfoPlist(*plist, dockConfig, error)) {
        error = plistPath + ": " + error;
        return nullptr;
    }
    r->dock_ = std::make_unique<dock::PhoneDock>(UsbScanner::fromEnvironment(), dockConfig,
                                                 RealClock::shared(),
                                                 NotificationCenter::defaultCenter());
    KiteEnvironment env;
    env.settings = r->settings_.get();
    env.registry = r->registry_.get();
    env.dock = r->dock_.get();
    env.main = o.main;
    env.pollClock = &RealClock::shared();
    env.screens = o.screens;
    env.downloadRetryPauseScale = o.downloadRetryPauseScale;
    env.center = &NotificationCenter::defaultCenter();
    env.server = ServerPlugin::load(joinPath(o.bundlesDir, "VELASRV.bundle"));
    env.device = DevicePlugin::load(joinPath(o.bundlesDir, "VELADEV.bundle"));
    // Both plugins are required; either one absent fails the whole creation.
    if (!env.server.present() || !env.device.present()) {
        error = "the plugins are missing in " + o.bundlesDir;
        return nullptr;
    }
    const auto host = makerWebHost(chooseServerKind(r->settings_->folders), r->config_);
    // A host containing ':' is taken as IPv6 and bracketed: "::1" with port "443" gives
    // "[::1]:443", while "host" with "80" gives "host:80".
    r->serverHost_ = host.host.find(':') != std::string::npos ? "[" + host.host + "]:" + host.port
                                                              : host.host + ":" + host.port;
    // Captures the host by value so the probe outlives create. Each call probes anew.
    env.internetReachable = [host] {
        SystemReachabilityProbe probe;
        return isExactlyReachable(probe.flagsForHost(host.host, host.port));
    };
    // Measured once here, not at each use.
    env.freeDiskSpace = freeSpaceOf(r->settings_->folders.baseFolder);
    env.backupBaseFolder = joinPath(r->settings_->appSupportDir, "Backup");
    env.kiteVersion = r->version_;
    // The phones' driver is the udev rules file; its header carries the installed version, which
    // the registry records with each phone.
    env.driverVersion = driver::findInstalledDriverVersion(driver::DriverPaths{}.rulesDir);
    // The agent's version from its bundle; without the agent installed the report carries
    // Kite's own, since the server refuses a report without one.
    const auto wren =
        readPlistFile(joinPath(r->settings_->appSupportDir, "Wren.app/Contents/Info.plist"));
    // Falls back to Kite's version when the plist is missing or its field is not a string.
    env.wrenVersion = wren && (*wren)["CFBundleShortVersionString"].is_string()
                          ? (*wren)["CFBundleShortVersionString"].get<std::string>()
                          : env.kiteVersion;
    // The desktop bus: "AppRegister" now and on every "Launched", "ShouldExit" when ending.
    r->bus_ = std::make_unique<DesktopBus>();
    // Without a bus connection, no registration is made and env.desktop is not set here.
    if (r->bus_->connected()) {
        r->registration_ =
            std::make_unique<DesktopRegistration>(*r->bus_, r->config_.kiteBundleIdentifier);
        r->bus_->pollOn(*o.main, 0.5);
        env.desktop = r->registration_.get();
    }
    r->delegate_ = std::make_unique<KiteDelegate>(std::move(env));
    return r;
}

// Resetting the delegate first ends it while the settings, registry, dock and bus it refers to
// still exist. Resetting an already empty pointer does nothing, so calling it again from the
// destructor is harmless.
void KiteRuntime::shutDown() { delegate_.reset(); }

KiteRuntime::~KiteRuntime() { shutDown(); }

}  // namespace brx::kite
