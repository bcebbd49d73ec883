#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace brx::wren {

// The windows of the installers. The tray application, wrenctl and the tests implement them.
// Every call arrives on the main thread; a window whose buttons end it is a call that returns the
// user's answer.

// The plugin installation window: 0 install offer, 1 upgrade offer, 2 downloading, 3 installing,
// 4 complete.
class PluginInstallScreens {
  public:
    virtual ~PluginInstallScreens() = default;
    virtual void setPluginState(int state) = 0;
    virtual void setPluginProgress(double percent) = 0;  // 0 to 100 on the window's bar
    virtual void hidePluginWindow() = 0;
};

// The Kite installation window: 0 install offer, 1 downloading, 2 installing, 3 complete,
// 5 upgrade offer.
class KiteInstallScreens {
  public:
    virtual ~KiteInstallScreens() = default;
    virtual void setKiteState(int state) = 0;
    virtual void setKiteProgress(double percent) = 0;
};

// A piece of software the update check downloads: its type ("wren", "kite", or a plugin type such
// as "MAC VDM"), whether it is a plugin, the server's version and the zip's file name.
struct UpdatePiece {
    std::string type;
    bool plugin = false;
    std::string version;
    std::string fileName;
};

// The key of the words that name a piece in the windows ("WREN_PieceKite" with the version:
// "Kite 1.4.0"; the plugins by their role, the phone plugin for a "VDM" type).
inline const char* updatePieceKey(const UpdatePiece& piece) {
    if (!piece.plugin) return piece.type == "kite" ? "WREN_PieceKite" : "WREN_PieceWren";
    return piece.type.find("VDM") != std::string::npos ? "WREN_PiecePhonePlugin"
                                                       : "WREN_PieceServerPlugin";
}

// The software update check's windows.
class UpdateScreens {
  public:
    virtual ~UpdateScreens() = default;
    // No network: true for "WREN_Continue" (check again), false for "WREN_Cancel".
    virtual bool askContinueWithoutNetwork() = 0;
    // The download-progress window; its Cancel button calls the controller's downloadCancel().
    virtual void showUpdateProgress() = 0;
    // The piece being downloaded now (the window names it), then its percentages.
    virtual void setUpdatePiece(const UpdatePiece& piece, std::size_t index, std::size_t count) = 0;
    virtual void setUpdateProgress(double percent) = 0;
    virtual void hideUpdateProgress() = 0;
    // Everything is current; returns when the user pressed OK.
    virtual void showUpToDate() = 0;
    // Newer versions exist but the installation belongs to the system's package manager
    // ("WREN_SoftwareThroughPackageManager"); returns when the user pressed OK. `names` are the
    // newer pieces ("kite 1.4.0").
    virtual void showUpdateThroughPackageManager(const std::vector<std::string>& names) = 0;
    // The check ended on the server's error (its code; 0 when it gave none); returns when the
    // user pressed OK. Interactive checks only.
    virtual void showServerError(int code) = 0;
    // The downloads are ready: true to install now, false for later.
    virtual bool askInstallNow(const std::vector<UpdatePiece>& pieces) = 0;
};

// A phase's percentage shown on a shared bar: min + (max - min) * p / 100. The unzip ticks count
// on past 100 when an unpack takes longer than a second: the phase keeps to its own range.
inline double barValue(double min, double max, double percent) {
    const double p = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    return min + (max - min) * p / 100.0;
}

}  // namespace brx::wren
