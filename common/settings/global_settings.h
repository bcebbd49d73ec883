#pragma once
#include <string>

#include "common/settings/configuration.h"
#include "common/settings/endpoints.h"
#include "common/settings/folders.h"
#include "common/settings/installation.h"

namespace brx {

// Kite's settings, computed once at start-up and never written back.
struct KiteGlobalSettings {
    int USB_PID = 0;
    int USB_VENDOR_ID = 0;
    std::string appSupportDir;
    std::string deviceInfoFileName;
    std::string deviceInfoFileFullPath;
    std::string firmwareDownDir;
    std::string facotryFirmwareDownDir;
    std::string zuv_downloadgeneratenonce_url;
    std::string zuv_downloadlog_url;
    std::string zuv_downloadbinaryinform_url;
    std::string zuv_downloadbinaryinit_url;
    std::string zuv_downloadbinary_url;
    std::string serviceMode;
    bool isRunningServer = false;
    bool isTestAlwaysUpgrade = false;
    bool isTestLollipop = false;
    bool isTestSizeOver = false;
    bool isTestIgnoreBattery = false;
    std::string connectionLockPath;
    std::string ModelInfoFileFullPath;
    std::string tmpFileRepositoryPath;
    std::string ModelInfoFileName;
    std::string USBDriverInstallFullPath;
    std::string initialHalvardDriverVersion;

    Folders folders;
    Configuration configuration;

    KiteGlobalSettings(const Configuration& config, const Folders& folders);
    static KiteGlobalSettings& sharedInstance();
    bool isTestModeWithFile(const std::string& name) const { return folders.hasFlag(name); }
};

// Wren's settings.
struct WrenGlobalSettings {
    std::string appSupportDir;
    // Where the read-only bundles are: the installation of the running Wren (appSupportDir for a
    // program outside any installation). WrenFullPath, KiteFullPath, WrenUpdaterFullPath and the
    // plugins are here; everything the user's runs write stays under appSupportDir.
    std::string bundlesDir;
    // The package manager owns bundlesDir: the programs never install there.
    bool packageManaged = false;
    std::string WrenName, WrenFullPath;
    std::string KiteName, KiteFullPath;
    std::string deviceInfoFileName, deviceInfoFileFullPath;
    std::string appSettingFileName, appSettingFileFullPath;
    std::string firmwareDownDir;
    std::string autoCheckTimeStampFileName, autoCheckTimeStampFilePath;
    std::string keepsakeFileFullPath;
    std::string keepsakeWebDownURL;
    double autoBinaryUpdateCheckTimerInterval = 86400.0;
    double autoBinaryUpdateCheckInterval = 604800.0;
    std::string zuv_downloadapplicationinform_url;
    std::string zuv_downloadapplicationinit_url;
    std::string zuv_downloadapplication_url;
    std::string serviceMode;
    std::string tmpFileRepositoryPath;
    std::string firmwarePreDownPath;
    std::string KiteBundleIdentifier;
    std::string initialWrenVersion, initialKiteVersion;
    std::string initialPluginVersion;
    std::string WrenUpdaterBundleIdentifier;
    std::string WrenUpdaterFullPath;
    std::string BootstrapBundleIdentifier, oldBootstrapBundleIdentifier;
    std::string connectionLockPath;
    std::string xmlDownServer_url;

    Folders folders;
    Configuration configuration;

    // `info` is Wren's own Info.plist ("Initial Wren Version", "Initial Kite Version",
    // "Initial Plugin Version"); `installation` the one Wren belongs to (none: appSupportDir).
    WrenGlobalSettings(const Configuration& config, const Folders& folders,
                       const nlohmann::json& info, const Installation& installation = {});
    static WrenGlobalSettings& sharedInstance();
};

struct WrenUpdaterGlobalSettings {
    std::string appSupportDir;
    std::string bundlesDir;  // as WrenGlobalSettings::bundlesDir
    bool packageManaged = false;
    std::string WrenFullPath;
    std::string WrenBundleIdentifier;

    WrenUpdaterGlobalSettings(const Configuration& config, const Folders& folders,
                              const Installation& installation = {});
    static WrenUpdaterGlobalSettings& sharedInstance();
};

}  // namespace brx
