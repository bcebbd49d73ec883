#pragma once
#include <string>

namespace brx {

// The folders every deliverable derives the same way at start-up.
struct Folders {
    std::string baseFolder;     // "preferenceKiteHomePath" of Kite's preferences, else home
    std::string appSupportDir;  // baseFolder + "Brellix Software Update"
    std::string flagFolder;     // the user's application-support folder + "BRXSoftwareUpdate"

    // From the environment ($HOME, $XDG_CONFIG_HOME, $XDG_DATA_HOME) and Kite's preferences file.
    static Folders current(const std::string& kiteBundleIdentifier);
    // Whether a flag file of that name exists in the flag folder.
    bool hasFlag(const std::string& name) const;
};

inline constexpr const char* kAppSupportFolderName = "Brellix Software Update";
inline constexpr const char* kFlagFolderName = "BRXSoftwareUpdate";

}  // namespace brx
