#include "vela/common/plugin_bundle.h"

#include <link.h>

#include <set>

#include "common/settings/app_settings.h"
#include "common/settings/configuration.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/plist.h"

namespace brx {

std::string findLoadedBundle(const std::string& bundleIdentifier) {
    std::set<std::string> objects;
    objects.insert(executablePath());
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name && *info->dlpi_name)
                static_cast<std::set<std::string>*>(data)->insert(info->dlpi_name);
            return 0;
        },
        &objects);
    for (const auto& object : objects) {
        // <bundle>/Contents/Linux/<binary>
        std::string linuxDir = parentPath(object);
        if (lastPathComponent(linuxDir) != "Linux") continue;
        std::string bundle = parentPath(parentPath(linuxDir));
        if (plistString(joinPath(bundle, "Contents/Info.plist"), "CFBundleIdentifier") ==
            bundleIdentifier)
            return bundle;
    }
    return {};
}

std::string velaSrvBundlePath() {
    return findLoadedBundle(Configuration{}.velaSrvBundleIdentifier);
}

std::string velaDevBundlePath() {
    return findLoadedBundle(Configuration{}.velaDevBundleIdentifier);
}

std::string loadPluginVersion(const std::string& bundleIdentifier) {
    std::string path = findLoadedBundle(bundleIdentifier);
    if (path.empty()) return {};
    std::string version = bundleShortVersion(path);
    logf("%s loaded %s", path.c_str(), version.c_str());
    return version;
}

}  // namespace brx
