#pragma once
#include <string>
#include <vector>

namespace brx::wren {

// The firmware windows, in the order the window controller holds them. `Unused` is a window no
// flow shows.
enum class FirmwareWindow {
    Checking,
    DownloadProgress,
    Downloaded,
    NoNetwork,
    Unused,
    UpToDate,
    BootstrapDownloaded,
    NotAvailable,
    NotEnoughSpace,
    // A check the user started that found no phone to check (none has been connected with Kite).
    NoPhoneKnown,
    // A check the user started that ended on the server's error.
    ServerError,
};

const char* firmwareWindowName(FirmwareWindow window);

// A text by localisation key, its "%@" places filled by `arguments` in order.
struct WrenText {
    std::string key;
    std::vector<std::string> arguments;
};

// Everything Wren's flows show. The tray application, wrenctl and the tests implement it. Every
// call arrives on the main thread; a window whose buttons end it is a call that returns the
// user's answer.
class WrenScreens {
  public:
    virtual ~WrenScreens() = default;

    // The checking window with its busy indicator.
    virtual void showChecking(const WrenText& message) = 0;
    virtual void hideChecking() = 0;
    // The download-progress window: message, status and its Cancel button (which the window
    // wires to the controller's downloadCancel()).
    virtual void showProgress(const WrenText& message, const WrenText& status) = 0;
    virtual void setProgress(double percent) = 0;  // 0 to 100
    virtual void hideProgress() = 0;

    // No network: true for "WREN_Continue", false for "WREN_Cancel".
    virtual bool askContinueWithoutNetwork(const WrenText& message) = 0;
    // The "downloaded" windows (Downloaded or BootstrapDownloaded): true for "WREN_UpgradeNow",
    // false for "WREN_UpgradeLater".
    virtual bool askUpgradeNow(FirmwareWindow window, const WrenText& message) = 0;
    // The one-button result windows (UpToDate, NotAvailable, NotEnoughSpace, NoPhoneKnown,
    // ServerError); returns when the
    // user has pressed "WREN_OK".
    virtual void showResult(FirmwareWindow window, const WrenText& message) = 0;
    // A modal alert with the application's name as title.
    virtual void alert(const WrenText& message) = 0;
};

}  // namespace brx::wren
