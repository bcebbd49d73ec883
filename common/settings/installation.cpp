/*
 * Finds the installation folder of a program from the absolute path of its executable, and reads
 * bundle Info.plists from that folder. ofProgram walks up from the executable and passes a
 * matching folder to at(), which marks the installation as package-managed when the marker file is
 * present. With an empty folder, bundlePath falls back to the caller's folder and bundleInfoPlist
 * returns an empty object.
 */
#include "common/settings/installation.h"

#include "common/settings/configuration.h"
#include "platform/file_util.h"
#include "platform/paths.h"
#include "platform/plist.h"

namespace brx {
namespace {

bool endsWith(const std::string& s, const std::string& suffix) {
    // The string must be strictly longer than the suffix, so a bare ".app" component does not
    // count as a bundle.
    return s.size() > suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

Installation at(const std::string& folder) {
    Installation i;
    i.folder = folder;
    i.packageManaged = fileExists(joinPath(folder, kPackageMarkerName));
    return i;
}

}  // namespace

Installation Installation::ofProgram(const std::string& executable) {
    // Only absolute paths are considered; an empty or relative path gives an empty folder.
    if (executable.empty() || executable[0] != '/') return {};
    const std::string programFolder = parentPath(executable);
    const std::string contents = parentPath(programFolder);
    const std::string bundle = parentPath(contents);
    // Example: /opt/brellix/Wren.app/Contents/Linux/Wren gives programFolder .../Linux, contents
    // .../Contents and bundle .../Wren.app, so the folder is /opt/brellix.
    if (lastPathComponent(programFolder) == "Linux" && lastPathComponent(contents) == "Contents" &&
        (endsWith(bundle, ".app") || endsWith(bundle, ".bundle")))
        return at(parentPath(bundle));
    if (lastPathComponent(programFolder) == "bin") {
        const std::string above = parentPath(programFolder);
        if (isDirectory(joinPath(above, "Wren.app")) || isDirectory(joinPath(above, "Kite.app")))
            return at(above);
    }
    return {};
}

Installation Installation::ofRunningProgram() {
    return ofProgram(executablePath());
}

std::string Installation::bundlePath(const std::string& name, const std::string& fallback) const {
    return joinPath(folder.empty() ? fallback : folder, name);
}

nlohmann::json Installation::bundleInfoPlist(const std::string& name) const {
    if (folder.empty()) return nlohmann::json::object();
    auto info = readPlistFile(joinPath(joinPath(joinPath(folder, name), "Contents"), "Info.plist"));
    return info && info->is_object() ? *info : nlohmann::json::object();
}

nlohmann::json Installation::programInfoPlist(const std::string& name) const {
    auto own = runningProgramInfoPlist();
    // A program with its own non-empty Info.plist uses it; otherwise, as for wrenctl in bin/, the
    // named bundle's plist is read.
    return own.empty() ? bundleInfoPlist(name) : own;
}

}  // namespace brx
