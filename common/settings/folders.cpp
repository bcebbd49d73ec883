#include "common/settings/folders.h"

#include "platform/file_util.h"
#include "platform/paths.h"
#include "platform/plist.h"

namespace brx {

// Derives the per-user folders: baseFolder from Kite's preferences key or else the home directory,
// the app support folder beneath it, and the flag folder under the data home, whose files hasFlag
// probes.
Folders Folders::current(const std::string& kiteBundleIdentifier) {
    Folders f;
    std::string pref =
        plistString(preferencesFilePath(kiteBundleIdentifier), "preferenceKiteHomePath");
    f.baseFolder = pref.empty() ? homeDirectory() : pref;
    f.appSupportDir = joinPath(f.baseFolder, kAppSupportFolderName);
    f.flagFolder = joinPath(dataHome(), kFlagFolderName);
    return f;
}

bool Folders::hasFlag(const std::string& name) const {
    return fileExists(joinPath(flagFolder, name));
}

}  // namespace brx
