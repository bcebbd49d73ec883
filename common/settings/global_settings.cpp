/*
 * Builds the start-up settings of Kite, Wren and the Wren updater from a Configuration and the
 * user's Folders. Each constructor derives file paths under appSupportDir, and the Kite and Wren
 * constructors also pick server endpoints through chooseServerKind and read test-mode flag files
 * once. The sharedInstance functions build each object lazily from the running program's own
 * Info.plist, and every program locates Folders through Kite's bundle identifier.
 */
#include "common/settings/global_settings.h"

#include <mutex>

#include "platform/file_util.h"
#include "platform/log.h"

namespace brx {

// The hidden files and download folders all sit directly under appSupportDir, for example
// <appSupportDir>/.devices.info and <appSupportDir>/.preDown.
KiteGlobalSettings::KiteGlobalSettings(const Configuration& config, const Folders& f)
    : folders(f), configuration(config) {
    USB_PID = config.usbProductId;
    USB_VENDOR_ID = config.usbVendorId;
    appSupportDir = f.appSupportDir;
    deviceInfoFileName = ".devices.info";
    deviceInfoFileFullPath = joinPath(appSupportDir, deviceInfoFileName);
    firmwareDownDir = joinPath(appSupportDir, ".preDown");
    facotryFirmwareDownDir = joinPath(appSupportDir, ".preDownFactory");
    // Flag files are sampled only once, here, so creating or deleting one later changes nothing
    // for the shared instance; isTestModeWithFile is the live check.
    FirmwareEndpoints e = applicationFirmwareEndpoints(chooseServerKind(f), config);
    zuv_downloadgeneratenonce_url = e.zuv_downloadgeneratenonce_url;
    zuv_downloadlog_url = e.zuv_downloadlog_url;
    zuv_downloadbinaryinform_url = e.zuv_downloadbinaryinform_url;
    zuv_downloadbinaryinit_url = e.zuv_downloadbinaryinit_url;
    zuv_downloadbinary_url = e.zuv_downloadbinary_url;
    isRunningServer = e.isRunningServer;
    // The binary test-mode flag selects service mode "1"; without it the mode is "2".
    serviceMode = f.hasFlag(".binaryDownTestModeFlag") ? "1" : "2";
    isTestAlwaysUpgrade = f.hasFlag(".testAlwaysUpgrade");
    isTestLollipop = f.hasFlag(".testLollipop");
    isTestSizeOver = f.hasFlag(".testSizeOver");
    isTestIgnoreBattery = f.hasFlag(".testIgnoreBattery");
    connectionLockPath = joinPath(appSupportDir, ".connecting");
    tmpFileRepositoryPath = joinPath(appSupportDir, ".tmp");
    ModelInfoFileName = "ModelName.txt";
    ModelInfoFileFullPath = joinPath(tmpFileRepositoryPath, ModelInfoFileName);
    // The driver is a udev rules package on this platform.
    USBDriverInstallFullPath = "/etc/udev/rules.d/70-brellix-phone.rules";
    initialHalvardDriverVersion = "001.004.014.000";
}

WrenGlobalSettings::WrenGlobalSettings(const Configuration& config, const Folders& f,
                                       const nlohmann::json& info,
                                       const Installation& installation)
    : folders(f), configuration(config) {
    // A missing key leaves the value empty: the version is unknown, and no number is made up.
    auto infoString = [&](const char* key) {
        // A non-object info is treated as having no keys.
        auto it = info.is_object() ? info.find(key) : info.end();
        if (it != info.end() && it->is_string()) return it->get<std::string>();
        logf("Info.plist has no \"%s\"", key);
        return std::string();
    };
    appSupportDir = f.appSupportDir;
    // An empty installation folder means the program runs outside an installation, so its
    // read-only bundles are looked for under appSupportDir.
    bundlesDir = installation.folder.empty() ? appSupportDir : installation.folder;
    packageManaged = installation.packageManaged;
    WrenName = "Wren.app";
    WrenFullPath = joinPath(bundlesDir, WrenName);
    KiteName = "Kite.app";
    KiteFullPath = joinPath(bundlesDir, KiteName);
    deviceInfoFileName = ".devices.info";
    deviceInfoFileFullPath = joinPath(appSupportDir, deviceInfoFileName);
    appSettingFileName = ".appSettings.info";
    appSettingFileFullPath = joinPath(appSupportDir, appSettingFileName);
    firmwareDownDir = joinPath(appSupportDir, "down");
    autoCheckTimeStampFileName = ".checkTime.info";
    autoCheckTimeStampFilePath = joinPath(appSupportDir, autoCheckTimeStampFileName);
    keepsakeFileFullPath = "/usr/share/applications/keepsake.desktop";
    keepsakeWebDownURL = config.keepsakeWebDownURL;
    ApplicationEndpoints e = applicationServerEndpoints(chooseServerKind(f), config);
    zuv_downloadapplicationinform_url = e.zuv_downloadapplicationinform_url;
    zuv_downloadapplicationinit_url = e.zuv_downloadapplicationinit_url;
    zuv_downloadapplication_url = e.zuv_downloadapplication_url;
    // The application test flag switches the service mode text from "avail" to "test".
    serviceMode = f.hasFlag(".applicationDownTestModeFlag") ? "test" : "avail";
    tmpFileRepositoryPath = joinPath(appSupportDir, ".tmp");
    firmwarePreDownPath = joinPath(appSupportDir, ".preDown");
    KiteBundleIdentifier = config.kiteBundleIdentifier;
    // These are the fall-backs that WrenVersion and KiteVersion return when the installed bundle
    // gives no version; vdmVersion and vsmVersion both fall back to initialPluginVersion.
    initialWrenVersion = infoString("Initial Wren Version");
    initialKiteVersion = infoString("Initial Kite Version");
    initialPluginVersion = infoString("Initial Plugin Version");
    WrenUpdaterBundleIdentifier = config.wrenUpdaterBundleIdentifier;
    WrenUpdaterFullPath = joinPath(bundlesDir, "Wren Updater.app");
    BootstrapBundleIdentifier = config.bootstrapBundleIdentifier;
    oldBootstrapBundleIdentifier = config.oldBootstrapBundleIdentifier;
    connectionLockPath = joinPath(appSupportDir, ".connecting");
    xmlDownServer_url = f.hasFlag(".xmlDownServerTestModeFlag")
                            ? makeEndpoint("http", config.deviceListTestServer, "device/list")
                            : makeEndpoint("https", config.deviceListServer, "device/list");
}

// Unlike the other two types, this one keeps no Folders or Configuration copy, only the values
// taken here.
WrenUpdaterGlobalSettings::WrenUpdaterGlobalSettings(const Configuration& config,
                                                     const Folders& f,
                                                     const Installation& installation) {
    appSupportDir = f.appSupportDir;
    bundlesDir = installation.folder.empty() ? appSupportDir : installation.folder;
    packageManaged = installation.packageManaged;
    // The updater installs into the user's folder and starts the Wren it installed there, never
    // another installation's.
    WrenFullPath = joinPath(appSupportDir, "Wren.app");
    WrenBundleIdentifier = config.wrenBundleIdentifier;
}

// Each singleton is built on first use; C++ guarantees that initialisation runs once under a lock.
KiteGlobalSettings& KiteGlobalSettings::sharedInstance() {
    // The Configuration is read inside the lambda so that its kiteBundleIdentifier can locate
    // Kite's preferences for Folders::current.
    static KiteGlobalSettings s = [] {
        Configuration c = Configuration::forRunningProgram();
        return KiteGlobalSettings(c, Folders::current(c.kiteBundleIdentifier));
    }();
    return s;
}

WrenGlobalSettings& WrenGlobalSettings::sharedInstance() {
    static WrenGlobalSettings s = [] {
        Configuration c = Configuration::forRunningProgram();
        // Wren alone passes its Info.plist on as info, read a second time here for the initial
        // versions.
        return WrenGlobalSettings(c, Folders::current(c.kiteBundleIdentifier),
                                  runningProgramInfoPlist(), Installation::ofRunningProgram());
    }();
    return s;
}

WrenUpdaterGlobalSettings& WrenUpdaterGlobalSettings::sharedInstance() {
    static WrenUpdaterGlobalSettings s = [] {
        Configuration c = Configuration::forRunningProgram();
        return WrenUpdaterGlobalSettings(c, Folders::current(c.kiteBundleIdentifier),
                                         Installation::ofRunningProgram());
    }();
    return s;
}

}  // namespace brx
