#pragma once
#include <string>

namespace brx::wren {

// The XDG autostart folder: $XDG_CONFIG_HOME/autostart, default ~/.config/autostart.
std::string autostartDirectory();

// The desktop entry that starts Wren at login, for the program at `executable`.
std::string loginItemEntry(const std::string& executable);

// Wren's login item: written (atomically, as "<autostartDir>/<name>.desktop") only when Wren runs
// from its installed place, that is when `installedPath` (appSupportDir + "Wren.app") and
// `bundlePath` name the same folder. A copy run from a build tree or elsewhere writes nothing.
// True when the entry was written.
bool addLoginItem(const std::string& installedPath, const std::string& bundlePath,
                  const std::string& executable, const std::string& autostartDir,
                  const std::string& name = "Wren");

}  // namespace brx::wren
