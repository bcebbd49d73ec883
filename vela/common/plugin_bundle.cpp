/*
 * Finds plugin bundle folders from the objects loaded into the process. Each object path of the
 * form <bundle>/Contents/Linux/<binary> is walked up to its bundle, and the bundle's Info.plist is
 * read. noteOwnBundle records, per plugin kind, the bundle holding a plugin's code, but only once
 * that bundle is found again by its identifier. The velaSrvBundlePath and velaDevBundlePath
 * functions return that record under a mutex. Without a record they fall back to searching for the
 * identifier configured for the running program.
 */
#include "vela/common/plugin_bundle.h"

#include <dlfcn.h>
#include <link.h>

#include <mutex>
#include <set>

#include "common/settings/app_settings.h"
#include "common/settings/configuration.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/plist.h"

namespace brx {

std::string findLoadedBundle(const std::string& bundleIdentifier) {
    // The set drops duplicate paths and walks them in sorted order, so if two loaded bundles share
    // an identifier, the lexicographically first path wins.
    std::set<std::string> objects;
    // The main program is added by hand because dl_iterate_phdr reports it with an empty name,
    // which the callback skips.
    objects.insert(executablePath());
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name && *info->dlpi_name)
                static_cast<std::set<std::string>*>(data)->insert(info->dlpi_name);
            // Returning 0 keeps the iteration going over every loaded object.
            return 0;
        },
        &objects);
    for (const auto& object : objects) {
        // <bundle>/Contents/Linux/<binary>
        std::string linuxDir = parentPath(object);
        if (lastPathComponent(linuxDir) != "Linux") continue;
        // Two levels up from Linux: first Contents, then the bundle folder itself.
        std::string bundle = parentPath(parentPath(linuxDir));
        if (plistString(joinPath(bundle, "Contents/Info.plist"), "CFBundleIdentifier") ==
            bundleIdentifier)
            return bundle;
    }
    return {};
}

std::string bundleContaining(const void* address) {
    Dl_info info{};
    if (!address || !dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return {};
    std::string object = info.dli_fname;
    std::string linuxDir = parentPath(object);
    if (lastPathComponent(linuxDir) != "Linux") return {};
    std::string bundle = parentPath(parentPath(linuxDir));
    // The plist's executable name must match the object's file name. Other libraries that merely
    // sit in a bundle's Linux folder are therefore not taken for its binary.
    if (plistString(joinPath(bundle, "Contents/Info.plist"), "CFBundleExecutable") !=
        lastPathComponent(object))
        return {};
    return bundle;
}

std::string bundleIdentifier(const std::string& bundlePath) {
    return plistString(joinPath(bundlePath, "Contents/Info.plist"), "CFBundleIdentifier");
}

namespace {
std::mutex gOwnMutex;
std::string gOwnSrv, gOwnDev;
}  // namespace

std::string noteOwnBundle(PluginKind kind, const void* codeAddress) {
    std::string bundle = bundleContaining(codeAddress);
    std::string identifier = bundle.empty() ? std::string() : bundleIdentifier(bundle);
    std::string found = identifier.empty() ? std::string() : findLoadedBundle(identifier);
    // When the bundle cannot be confirmed, nothing is recorded and any earlier record for this
    // kind stays in place.
    if (found.empty()) {
        logf("plugin: no bundle of its own (%s)", bundle.c_str());
        return {};
    }
    std::lock_guard lock(gOwnMutex);
    (kind == PluginKind::server ? gOwnSrv : gOwnDev) = found;
    return found;
}

std::string velaSrvBundlePath() {
    {
        std::lock_guard lock(gOwnMutex);
        // The lock covers only the read of the record; the fallback search runs without it.
        if (!gOwnSrv.empty()) return gOwnSrv;
    }
    return findLoadedBundle(Configuration::forRunningProgram().velaSrvBundleIdentifier);
}

std::string velaDevBundlePath() {
    {
        std::lock_guard lock(gOwnMutex);
        if (!gOwnDev.empty()) return gOwnDev;
    }
    return findLoadedBundle(Configuration::forRunningProgram().velaDevBundleIdentifier);
}

std::string loadPluginVersion(const std::string& path) {
    if (path.empty()) return {};
    std::string version = bundleShortVersion(path);
    logf("%s loaded %s", path.c_str(), version.c_str());
    return version;
}

}  // namespace brx
