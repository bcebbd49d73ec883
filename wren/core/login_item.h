#pragma once
#include <string>

namespace brx::wren {

// The XDG autostart folder: $XDG_CONFIG_HOME/autostart, default ~/.config/autostart.
std::string autostartDirectory();

// The desktop entry that starts Wren at login, for the program at `executable`.
std::string loginItemEntry(const std::string& executable);

// The login item's name in earlier versions.
inline constexpr const char* kLegacyLoginItemName = "Wren";

// Wren's login item: written (atomically, as "<autostartDir>/<name>.desktop", `name` being Wren's
// bundle identifier, the name the system package's entry in /etc/xdg/autostart has too) only when
// Wren runs from the per-user installed place, that is when `installedPath` (appSupportDir +
// "Wren.app") and `bundlePath` name the same folder. A copy run from a build tree or from the
// system package writes nothing. Written once: an existing entry of that name (the user may have
// set "Hidden=true") is never replaced, and an entry of the earlier name is renamed to it.
// True when the entry was written.
bool addLoginItem(const std::string& installedPath, const std::string& bundlePath,
                  const std::string& executable, const std::string& autostartDir,
                  const std::string& name = kLegacyLoginItemName);

}  // namespace brx::wren
