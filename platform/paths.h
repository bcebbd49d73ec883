#pragma once
#include <string>

namespace brx {

// Folder rules of the desktop: the user's home, XDG configuration and data folders.
std::string homeDirectory();
// $XDG_CONFIG_HOME, else ~/.config: where preference files live.
std::string configHome();
// $XDG_DATA_HOME, else ~/.local/share: the user's application-support folder.
std::string dataHome();
// The preferences file of an application: <configHome>/<bundle id>.plist.
std::string preferencesFilePath(const std::string& bundleIdentifier);
// Absolute path of the running executable.
std::string executablePath();

}  // namespace brx
