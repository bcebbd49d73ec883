/*
 * Persists the user's option flags as archive records and reports installed component versions.
 * AppSettings converts to a keyed record with toArchive and back with fromArchive, and save, load
 * and loadOrCreate wrap these around archive files; AppVersions does the same for four version
 * texts. The version functions read a bundle's Info.plist through bundleShortVersion and fall back
 * to the initial versions held in WrenGlobalSettings.
 */
#include "common/settings/app_settings.h"

#include "common/settings/global_settings.h"
#include "platform/archive.h"
#include "platform/file_util.h"
#include "platform/plist.h"

namespace brx {

nlohmann::json AppSettings::toArchive() const {
    return {{"doNotLaunchKeepsakeWhenIConnectMyPhone", doNotLaunchKeepsakeWhenIConnectMyPhone},
            {"autoCheckForUpgrade", autoCheckForUpgrade},
            {"launchKSKWhenPhoneIsInAnyMode", launchKSKWhenPhoneIsInAnyMode},
            {"launchKSKWhenCompatibleMode", launchKSKWhenCompatibleMode}};
}

// d is a fresh default instance whose fields are passed to jsonBool as each key's fallback, so the
// defaults are defined only by the struct's member initialisers.
AppSettings AppSettings::fromArchive(const nlohmann::json& r) {
    AppSettings d;
    AppSettings s;
    s.doNotLaunchKeepsakeWhenIConnectMyPhone = jsonBool(r, "doNotLaunchKeepsakeWhenIConnectMyPhone",
                                                        d.doNotLaunchKeepsakeWhenIConnectMyPhone);
    s.autoCheckForUpgrade = jsonBool(r, "autoCheckForUpgrade", d.autoCheckForUpgrade);
    s.launchKSKWhenPhoneIsInAnyMode =
        jsonBool(r, "launchKSKWhenPhoneIsInAnyMode", d.launchKSKWhenPhoneIsInAnyMode);
    s.launchKSKWhenCompatibleMode =
        jsonBool(r, "launchKSKWhenCompatibleMode", d.launchKSKWhenCompatibleMode);
    return s;
}

bool AppSettings::save(const std::string& path) const {
    makeDirectory(parentPath(path));
    return writeArchiveFile(path, toArchive());
}

std::optional<AppSettings> AppSettings::load(const std::string& path) {
    auto v = readArchiveFile(path);
    // A record that parses but is not an object, such as an array, counts as unusable, the same as
    // a missing file.
    if (!v || !v->is_object()) return std::nullopt;
    return fromArchive(*v);
}

AppSettings AppSettings::loadOrCreate(const std::string& path) {
    if (auto s = load(path)) return *s;
    AppSettings defaults;
    // The result of save is ignored, so the defaults are returned even when the file cannot be
    // written.
    defaults.save(path);
    return defaults;
}

nlohmann::json AppVersions::toArchive() const {
    return {{"deviceDriverVersion", deviceDriverVersion},
            {"bootstrapVersion", bootstrapVersion},
            {"WrenVersion", WrenVersion},
            {"KiteVersion", KiteVersion}};
}

AppVersions AppVersions::fromArchive(const nlohmann::json& r) {
    return {jsonString(r, "deviceDriverVersion"), jsonString(r, "bootstrapVersion"),
            jsonString(r, "WrenVersion"), jsonString(r, "KiteVersion")};
}

std::string bundleShortVersion(const std::string& bundlePath) {
    return plistString(joinPath(bundlePath, "Contents/Info.plist"), "CFBundleShortVersionString");
}

static std::string installedOr(const std::string& bundle, const std::string& fallback) {
    // A present bundle with no readable version also gives empty and falls back: a missing
    // Kite.app returns initialKiteVersion, as does one whose Info.plist lacks the key.
    std::string v = fileExists(bundle) ? bundleShortVersion(bundle) : "";
    return v.empty() ? fallback : v;
}

std::string WrenVersion(const WrenGlobalSettings& s) {
    return installedOr(s.WrenFullPath, s.initialWrenVersion);
}
std::string KiteVersion(const WrenGlobalSettings& s) {
    return installedOr(s.KiteFullPath, s.initialKiteVersion);
}
std::string vdmVersion(const WrenGlobalSettings& s) {
    return installedOr(joinPath(s.bundlesDir, "VELADEV.bundle"), s.initialPluginVersion);
}
std::string vsmVersion(const WrenGlobalSettings& s) {
    return installedOr(joinPath(s.bundlesDir, "VELASRV.bundle"), s.initialPluginVersion);
}

}  // namespace brx
