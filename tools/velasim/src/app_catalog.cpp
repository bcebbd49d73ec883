/*
 * Builds and keeps the zips that the simulator's application server hands out. The constructor
 * records one ServedApp for each layout whose bundle folders are all staged, and one for the
 * driver when its package file exists. build copies the bundles into a work folder named after the
 * type and version, sets each Info.plist's short version to the served one and zips them with 7za;
 * for the driver it points at the given package. find, findByZipName, setVersion and describe
 * share apps_ under mutex_, and setVersion clears a bundle type's zipPath so the next find builds
 * again.
 */
#include "tools/velasim/src/app_catalog.h"

#include <sys/stat.h>

#include "platform/child_process.h"
#include "platform/file_util.h"
#include "platform/plist.h"

namespace brx::velasim {

namespace {

// A served type, the stage folders that must all exist for it to be served, and the prefix of its
// zip name.
struct TypeLayout {
    const char* type;
    std::vector<std::string> bundles;
    const char* zipPrefix;  // the updater tells Kite and Wren zips by these prefixes
};

const std::vector<TypeLayout>& layouts() {
    static const std::vector<TypeLayout> table = {
        {"MAC VDM", {"VELADEV.bundle"}, "VELADEV_"},
        {"MAC VSM", {"VELASRV.bundle"}, "VELASRV_"},
        {"kite", {"Kite.app"}, "KITE_"},
        {"wren", {"Wren.app", "Wren Updater.app"}, "WREN_"},
    };
    return table;
}

// Gives -1 when stat fails, so the zipSize > 0 checks in build reject a missing file as well as an
// empty one.
std::int64_t fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

// For example, kite at version 1.2.0 gives "KITE_1.2.0.zip"; the driver keeps its package's file
// name, and an unknown type gives an empty name.
std::string zipNameOf(const ServedApp& app) {
    if (app.type == "driver") return lastPathComponent(app.driverPackage);
    for (const auto& layout : layouts())
        if (app.type == layout.type) return layout.zipPrefix + app.version + ".zip";
    return {};
}

}  // namespace

bool isPlainVersion(const std::string& version) {
    if (version.empty() || version.front() == '.' || version.back() == '.') return false;
    for (size_t i = 0; i < version.size(); ++i) {
        const char c = version[i];
        // A dot is never at index 0 here, because a leading dot returned above, so version[i - 1]
        // is in range; "1..2" fails at this check.
        if (c == '.' && version[i - 1] == '.') return false;
        if (c != '.' && (c < '0' || c > '9')) return false;
    }
    return true;
}

AppCatalog::AppCatalog(std::string stageDir, std::string driverPackage, std::string workDir)
    : stageDir_(std::move(stageDir)), workDir_(std::move(workDir)) {
    // An empty stage folder serves no bundle type, only the driver if one is given.
    if (!stageDir_.empty()) {
        for (const auto& layout : layouts()) {
            bool staged = true;
            for (const auto& b : layout.bundles)
                staged = staged && isDirectory(joinPath(stageDir_, b));
            if (!staged) continue;
            ServedApp app;
            app.type = layout.type;
            app.bundles = layout.bundles;
            // The version comes from the first bundle's Info.plist; a missing or non-numeric one
            // such as "1.0b" falls back to 1.0.0.
            app.version =
                plistString(joinPath(stageDir_, layout.bundles.front() + "/Contents/Info.plist"),
                            "CFBundleShortVersionString");
            if (!isPlainVersion(app.version)) app.version = "1.0.0";
            apps_[app.type] = app;
        }
    }
    if (!driverPackage.empty() && fileExists(driverPackage)) {
        ServedApp app;
        app.type = "driver";
        app.driverPackage = driverPackage;
        app.version = "1.0.0";
        apps_[app.type] = app;
    }
}

bool AppCatalog::isKnownType(const std::string& type) {
    if (type == "driver") return true;
    for (const auto& layout : layouts())
        if (type == layout.type) return true;
    return false;
}

bool AppCatalog::build(ServedApp& app, std::string* error) {
    // A zip from an earlier build is reused while its file exists; setVersion clears zipPath to
    // force the steps below again.
    if (!app.zipPath.empty() && fileExists(app.zipPath)) return true;
    // Names the work folder, for example "MAC VSM" at 2.1 gives apps/vsm-2.1.
    const std::string slug = app.type == "MAC VDM"   ? "vdm"
                             : app.type == "MAC VSM" ? "vsm"
                                                     : app.type;
    const std::string dir = joinPath(workDir_, "apps/" + slug + "-" + app.version);
    // The driver is served from its own package without copying, and is usable only when that file
    // is not empty.
    if (app.type == "driver") {
        app.zipName = lastPathComponent(app.driverPackage);
        app.zipPath = app.driverPackage;
        app.zipSize = fileSize(app.zipPath);
        return app.zipSize > 0;
    }
    app.zipName = zipNameOf(app);
    const std::string zip = joinPath(dir, app.zipName);
    // A zip already in the work folder for this type and version is reused without copying the
    // bundles again.
    if (!fileExists(zip)) {
        const std::string content = joinPath(dir, "content");
        // Anything left in the folder by an interrupted build is removed before the copy.
        removeTree(dir);
        if (!makeDirectories(content)) {
            *error = "cannot create " + content;
            return false;
        }
        for (const auto& b : app.bundles) {
            if (ChildProcess::run({"cp", "-a", joinPath(stageDir_, b), content}) != 0) {
                *error = "cannot copy " + b;
                return false;
            }
            const std::string plist = joinPath(content, b + "/Contents/Info.plist");
            auto info = readPlistFile(plist);
            if (!info || !info->is_object()) {
                *error = b + " has no readable Info.plist";
                return false;
            }
            (*info)["CFBundleShortVersionString"] = app.version;
            if (!writePlistFile(plist, *info)) {
                *error = "cannot write " + plist;
                return false;
            }
        }
        // 7za writes to a ".part" name that is renamed only after success, so a failed build never
        // leaves a file that the fileExists check above would take for a finished zip.
        std::vector<std::string> argv = {
            "7za", "a", "-tzip", "-mx=1", "-bd", "-y", joinPath(dir, app.zipName + ".part")};
        for (const auto& b : app.bundles) argv.push_back(joinPath(content, b));
        std::string output;
        if (ChildProcess::run(argv, &output) != 0 ||
            ::rename(joinPath(dir, app.zipName + ".part").c_str(), zip.c_str()) != 0) {
            *error = "7za could not build " + app.zipName + ": " + output;
            return false;
        }
        // Only the copies are removed; the zip stays for later requests.
        removeTree(content);
    }
    app.zipPath = zip;
    app.zipSize = fileSize(zip);
    return app.zipSize > 0;
}

std::optional<ServedApp> AppCatalog::find(const std::string& type, std::string* error) {
    // build runs while the lock is held, so requests that arrive together cannot build the same
    // zip at once.
    std::lock_guard lock(mutex_);
    auto it = apps_.find(type);
    if (it == apps_.end()) return std::nullopt;
    if (!build(it->second, error)) return std::nullopt;
    return it->second;
}

std::optional<ServedApp> AppCatalog::findByZipName(const std::string& zipName, std::string* error) {
    std::string type;
    {
        std::lock_guard lock(mutex_);
        // If two types gave the same zip name, the one later in map order would win.
        for (const auto& [t, app] : apps_)
            if (zipNameOf(app) == zipName) type = t;
    }
    // The lock is released before find, which takes mutex_ itself; std::mutex cannot be locked
    // twice by one thread.
    if (type.empty()) return std::nullopt;
    return find(type, error);
}

bool AppCatalog::setVersion(const std::string& type, const std::string& version,
                            std::string* error) {
    // The version is checked before the lock is taken, since the check needs no shared state.
    if (!isPlainVersion(version)) {
        *error = "a version is dot-separated numbers";
        return false;
    }
    std::lock_guard lock(mutex_);
    auto it = apps_.find(type);
    if (it == apps_.end()) {
        *error = "\"" + type + "\" is not served (not staged or unknown)";
        return false;
    }
    it->second.version = version;
    // The driver keeps its zipPath because its package does not change with the version.
    if (type != "driver") it->second.zipPath.clear();
    return true;
}

// zip_name is computed from the current version even before the zip has been built.
nlohmann::json AppCatalog::describe() const {
    std::lock_guard lock(mutex_);
    nlohmann::json out = nlohmann::json::array();
    for (const auto& [type, app] : apps_)
        out.push_back({{"type", type},
                       {"version", app.version},
                       {"zip_name", zipNameOf(app)},
                       {"zip_path", app.zipPath},
                       {"zip_size", app.zipSize}});
    return out;
}

}  // namespace brx::velasim
