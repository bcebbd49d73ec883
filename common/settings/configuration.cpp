#include "common/settings/configuration.h"

#include "platform/file_util.h"
#include "platform/paths.h"
#include "platform/plist.h"

namespace brx {

namespace {
void take(const nlohmann::json& info, const char* key, std::string& field) {
    auto it = info.find(key);
    if (it != info.end() && it->is_string() && !it->get<std::string>().empty())
        field = it->get<std::string>();
}
void take(const nlohmann::json& info, const char* key, int& field) {
    auto it = info.find(key);
    if (it != info.end() && it->is_number_integer()) field = it->get<int>();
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
    return c;
}

nlohmann::json runningProgramInfoPlist() {
    // <bundle>/Contents/Linux/<program>: the Info.plist sits one folder up from the program.
    std::string contents = parentPath(parentPath(executablePath()));
    auto info = readPlistFile(joinPath(contents, "Info.plist"));
    return info && info->is_object() ? *info : nlohmann::json::object();
}

Configuration Configuration::forRunningProgram() {
    return fromInfoPlist(runningProgramInfoPlist());
}

}  // namespace brx
