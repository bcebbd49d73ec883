#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace brx {

// Wren's user options, kept in ".appSettings.info" as an archived record.
struct AppSettings {
    bool doNotLaunchKeepsakeWhenIConnectMyPhone = false;
    bool autoCheckForUpgrade = true;
    bool launchKSKWhenPhoneIsInAnyMode = true;
    bool launchKSKWhenCompatibleMode = false;

    nlohmann::json toArchive() const;
    static AppSettings fromArchive(const nlohmann::json& record);
    // Creates the containing folder (one level) when missing; writes atomically.
    bool save(const std::string& path) const;
    // No value when the file is missing or unreadable.
    static std::optional<AppSettings> load(const std::string& path);
    // Wren's start: the saved options, or the defaults, saved at once when the file was unusable.
    static AppSettings loadOrCreate(const std::string& path);
};

// Kite's installed versions; no flow stores one, but it can be archived and copied.
struct AppVersions {
    std::string deviceDriverVersion;
    std::string bootstrapVersion;
    std::string WrenVersion;
    std::string KiteVersion;

    nlohmann::json toArchive() const;
    static AppVersions fromArchive(const nlohmann::json& record);
};

struct WrenGlobalSettings;
// Installed versions, read from the installed bundles' Info.plist ("CFBundleShortVersionString"),
// with the initial versions of Wren's Info.plist as fall-back.
std::string WrenVersion(const WrenGlobalSettings& settings);
std::string KiteVersion(const WrenGlobalSettings& settings);
std::string vdmVersion(const WrenGlobalSettings& settings);
std::string vsmVersion(const WrenGlobalSettings& settings);
// "CFBundleShortVersionString" of <bundlePath>/Contents/Info.plist, or empty.
std::string bundleShortVersion(const std::string& bundlePath);

}  // namespace brx
