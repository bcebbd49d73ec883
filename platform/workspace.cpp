/*
 * Lists the user's running programs that live inside ".app" bundles by scanning a proc-style
 * folder. runningApplications keeps each all-digit entry owned by `owner`, resolves its "exe" link
 * and asks enclosingBundle for the nearest bundle folder, whose Info.plist supplies the
 * identifier. isApplicationRunning is a linear search over that list, and every call rescans from
 * scratch.
 */
#include "platform/workspace.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/file_util.h"
#include "platform/plist.h"

namespace brx {

std::string enclosingBundle(const std::string& path) {
    std::string dir = parentPath(path);
    // Walks upward one folder at a time; for "/opt/X.app/Contents/MacOS/x" it tries
    // "/opt/X.app/Contents/MacOS", then "Contents", then "/opt/X.app", which it returns.
    while (!dir.empty() && dir != "/") {
        const auto name = lastPathComponent(dir);
        // The name must be longer than ".app" itself. A matching name without Contents/Info.plist
        // doesn't count, and the search keeps going upward.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0 &&
            fileExists(joinPath(dir, "Contents/Info.plist")))
            return dir;
        const auto up = parentPath(dir);
        // Ends the loop if parentPath hands back its own input, which would otherwise repeat
        // forever.
        if (up == dir) break;
        dir = up;
    }
    return {};
}

std::vector<RunningApplication> runningApplications(const std::string& procRoot, uid_t owner) {
    std::vector<RunningApplication> apps;
    DIR* proc = ::opendir(procRoot.c_str());
    if (!proc) return apps;
    while (dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        // Only all-digit names are process folders; "self" and other entries are skipped.
        if (name.empty() ||
            !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); }))
            continue;
        // The process's folder belongs to the user the process runs as.
        struct stat st {};
        if (::stat(joinPath(procRoot, name).c_str(), &st) != 0 || st.st_uid != owner) continue;
        std::string target(4096, '\0');
        const auto link = joinPath(joinPath(procRoot, name), "exe");
        // readlink does not terminate the text, so the returned length alone sets the string's
        // size below.
        const ssize_t n = ::readlink(link.c_str(), target.data(), target.size() - 1);
        // A link that can't be read, for instance of a process that ended meanwhile, skips that
        // process.
        if (n <= 0) continue;
        target.resize(static_cast<size_t>(n));
        // A program replaced while it runs reads "<path> (deleted)"; its bundle is still the one.
        const std::string deleted = " (deleted)";
        if (target.size() > deleted.size() &&
            target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
            target.resize(target.size() - deleted.size());
        RunningApplication app;
        app.pid = static_cast<pid_t>(std::atol(name.c_str()));
        app.executable = target;
        app.bundlePath = enclosingBundle(target);
        // Programs outside any bundle are dropped before any plist is read.
        if (app.bundlePath.empty()) continue;
        app.bundleIdentifier =
            plistString(joinPath(app.bundlePath, "Contents/Info.plist"), "CFBundleIdentifier");
        apps.push_back(std::move(app));
    }
    ::closedir(proc);
    return apps;
}

bool isApplicationRunning(const std::string& bundleIdentifier, const std::string& procRoot,
                          uid_t owner) {
    // An empty identifier never counts as running, even if some bundle's identifier came back
    // empty.
    if (bundleIdentifier.empty()) return false;
    for (const auto& app : runningApplications(procRoot, owner))
        if (app.bundleIdentifier == bundleIdentifier) return true;
    return false;
}

}  // namespace brx
