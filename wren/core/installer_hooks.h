#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace brx::wren {

// The plugin and Kite installers as the agent's start-up sees them: two server questions and two
// windows. The answers may arrive on any thread; the delegate moves them to the main thread and
// stops waiting for them after 30 s.
class InstallerHooks {
  public:
    // An answer as the installer's events deliver it: an object with the server's values, or a
    // number (an error code).
    using Answer = std::function<void(const nlohmann::json& answer)>;

    virtual ~InstallerHooks() = default;
    // The plugin's newest version on the server: {"serverVersion", "pluginName"}.
    virtual void checkPluginInfo(const std::string& pluginType, const std::string& localVersion,
                                 const std::string& mode, Answer answer) = 0;
    // The newest Kite package: {"serverVersion", "packageName", "packageUrl"}.
    virtual void queryKitePackage(const std::string& localVersion, Answer answer) = 0;
    // The plugin install window; it ends with the delegate's installPluginFinished().
    virtual void openPluginWindow(bool newStyle) = 0;
    // The Kite install window, `state` "INSTALL" or "UPGRADE"; it ends with the delegate's
    // installKiteFinished() (or openKiteAfterComplete()).
    virtual void openKiteWindow(const std::string& state, bool approval, bool newStyle) = 0;
};

}  // namespace brx::wren
