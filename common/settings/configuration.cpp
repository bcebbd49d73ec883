/*
 * Builds a Configuration from an Info.plist dictionary, leaving each field at its built-in default
 * unless the plist supplies a usable value under that field's key. Three take overloads handle
 * text, integer and product-id list fields. forRunningProgram feeds them the running program's own
 * Info.plist through runningProgramInfoPlist.
 */
#include "common/settings/configuration.h"

#include <optional>

#include "platform/file_util.h"
#include "platform/paths.h"
#include "platform/plist.h"

namespace brx {

namespace {
// An empty text is treated like a missing key, so the default stays.
void take(const nlohmann::json& info, const char* key, std::string& field) {
    auto it = info.find(key);
    if (it != info.end() && it->is_string() && !it->get<std::string>().empty())
        field = it->get<std::string>();
}
void take(const nlohmann::json& info, const char* key, int& field) {
    auto it = info.find(key);
    // Only true integers are taken; a text such as "0x1209" is ignored here, unlike in the
    // product-id lists.
    if (it != info.end() && it->is_number_integer()) field = it->get<int>();
}
std::optional<int> productId(const nlohmann::json& v) {
    if (v.is_number_integer()) return v.get<int>();
    if (!v.is_string()) return std::nullopt;
    const std::string text = v.get<std::string>();
    try {
        size_t used = 0;
        // Base 0 lets std::stoi accept decimal, 0x hex and leading-zero octal. "0x0007" gives 7
        // with all six characters used, while "7abc" stops after one character and is rejected;
        // texts with no digits or beyond int throw and end in the catch.
        int id = std::stoi(text, &used, 0);
        if (used == text.size() && id >= 0 && id <= 0xffff) return id;
    } catch (...) {
    }
    return std::nullopt;
}
void take(const nlohmann::json& info, const char* key, std::vector<int>& field) {
    auto it = info.find(key);
    // A key of the wrong type leaves the list as it was; a usable one replaces it whole, and
    // entries that productId rejects are skipped.
    if (it == info.end() || !(it->is_array() || it->is_object())) return;
    field.clear();
    for (const auto& entry : *it)
        if (auto id = productId(entry)) field.push_back(*id);
}
}  // namespace

Configuration Configuration::fromInfoPlist(const nlohmann::json& info) {
    Configuration c;
    if (!info.is_object()) return c;
    take(info, "BRXKiteBundleIdentifier", c.kiteBundleIdentifier);
    take(info, "BRXWrenBundleIdentifier", c.wrenBundleIdentifier);
    take(info, "BRXWrenUpdaterBundleIdentifier", c.wrenUpdaterBundleIdentifier);
    take(info, "BRXBootstrapBundleIdentifier", c.bootstrapBundleIdentifier);
    take(info, "BRXOldBootstrapBundleIdentifier", c.oldBootstrapBundleIdentifier);
    take(info, "BRXVelaSrvBundleIdentifier", c.velaSrvBundleIdentifier);
    take(info, "BRXVelaDevBundleIdentifier", c.velaDevBundleIdentifier);
    take(info, "BRXDevelopmentServer", c.developmentServer);
    take(info, "BRXStagingServer", c.stagingServer);
    take(info, "BRXProductionFrontServer", c.productionFrontServer);
    take(info, "BRXProductionBinaryServer", c.productionBinaryServer);
    take(info, "BRXApplicationDevelopmentServer", c.applicationDevelopmentServer);
    take(info, "BRXApplicationStagingServer", c.applicationStagingServer);
    take(info, "BRXApplicationProductionServer", c.applicationProductionServer);
    take(info, "BRXDeviceListTestServer", c.deviceListTestServer);
    take(info, "BRXDeviceListServer", c.deviceListServer);
    take(info, "BRXKeepsakeWebDownURL", c.keepsakeWebDownURL);
    take(info, "BRXUsbVendorId", c.usbVendorId);
    take(info, "BRXUsbProductId", c.usbProductId);
    take(info, "BRXUsbDownloadProductId", c.usbDownloadProductId);
    take(info, "BRXMtpExtensionToken", c.mtpExtensionToken);
    take(info, "BRXLumoBundleIdentifier", c.lumoBundleIdentifier);
    take(info, "BRXFerrylinkBundleIdentifier", c.ferrylinkBundleIdentifier);
    take(info, "BRXTwinpaneBundleIdentifier", c.twinpaneBundleIdentifier);
    take(info, "Supported Device Modem PID", c.supportedDeviceModemPids);
    take(info, "Supported Device CD PID", c.supportedDeviceCdPids);
    take(info, "Supported Device Repair Modem PID", c.supportedDeviceRepairModemPids);
    return c;
}

nlohmann::json runningProgramInfoPlist() {
    // <bundle>/Contents/Linux/<program>: the Info.plist sits one folder up from the program.
    std::string contents = parentPath(parentPath(executablePath()));
    auto info = readPlistFile(joinPath(contents, "Info.plist"));
    // An unreadable or non-dictionary plist becomes an empty object, which fromInfoPlist turns
    // into the all-default Configuration.
    return info && info->is_object() ? *info : nlohmann::json::object();
}

Configuration Configuration::forRunningProgram() {
    return fromInfoPlist(runningProgramInfoPlist());
}

}  // namespace brx
