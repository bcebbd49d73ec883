#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace brx::kite {

// The kinds of modal popup the flows open.
enum class PopupKind {
    Small,   // one button, answers 1
    Normal,  // default button answers 1, the other 0
    Alert,   // the platform's alert; first button answers 1, the second 0
    OsGenerationNotice,
    MtpMode,
};

// One modal popup: what the window (or the terminal) shows. Titles, buttons and texts are
// localisation keys unless `fixedText`/`fixedTitle` say they are the system's own fixed words;
// `textArguments` fill the "%@" places of the text in order.
struct Popup {
    Popup() = default;
    Popup(std::string id, PopupKind kind, std::string title, std::vector<std::string> buttons,
          std::string text, std::vector<std::string> textArguments = {})
        : id(std::move(id)),
          kind(kind),
          title(std::move(title)),
          buttons(std::move(buttons)),
          text(std::move(text)),
          textArguments(std::move(textArguments)) {}

    std::string id;  // the flow's name for it, e.g. "popupNotEnoughBattery"
    PopupKind kind = PopupKind::Small;
    std::string title;
    std::vector<std::string> buttons;  // the default button first
    std::string text;
    std::vector<std::string> textArguments;
    bool fixedTitle = false;
    bool fixedText = false;
    // The answer of the button that changes nothing on the phone and deletes nothing: what
    // Escape, the close box, a disconnect and a run without a terminal answer.
    int safeAnswer = 1;
    // The other button erases the phone or deletes the user's data: the window shows a warning
    // icon and makes the safe button the default; kitectl needs --allow-erase to answer it.
    bool destructive = false;
};

// Kite's three option screens and the backup choice, as the flows drive them.
enum class Screen { DeviceList, Upgrade, Repair, BackupChoice };

// The views of the upgrade and the repair screen.
enum class ScreenView {
    ReadyToStartUpdate,
    Update,
    ReadyToStartRepair,
    Repair,
    GoogleAccountNotice,
    GoogleAccountGuideline,
    WaitingDeviceReboot,
    AlmostDone,
};

// Everything the flows show. The window and kitectl implement it; tests record it. Every call
// arrives on the main thread; a popup is a modal call that returns the user's answer.
class KiteScreens {
  public:
    virtual ~KiteScreens() = default;

    // The device list. Entries are the connection handling's screen entries ("ui_locationId",
    // "ui_isEmDevice", "ui_modelName", "deviceName", "phoneNumber", "IMEI", ...).
    virtual bool addDeviceItem(const nlohmann::json& entry) = 0;  // true when new
    virtual void removeDeviceItemWithLocationId(const std::string& locationId) = 0;
    virtual void connectedDevice(const nlohmann::json& entry, bool repairDevice) = 0;
    virtual void disconnectedDevice(const std::string& locationId) = 0;
    // The phone at the location is flashed and about to reboot: the lists keep it greyed.
    virtual void disconnectedDeviceForUpgrading(const std::string& locationId) = 0;
    virtual void disconnectUIForDeviceDownloadingTime() = 0;
    virtual void connectUIForDeviceDownloadingTime() = 0;

    // The screen and view shown; `phoneName` fills the waiting and almost-done views.
    virtual void showScreen(Screen screen) = 0;
    virtual void showView(ScreenView view, const std::string& phoneName = {}) = 0;
    // The Google-account notice shows the phone's Android version.
    virtual void updateTextForGoogleAccountNotice(const std::string& platformVersion) = 0;
    virtual void sendParamToAlmostDoneView(const nlohmann::json& deviceInfo) = 0;
    // The backup choice for the phone at the location; the user's answer comes back through
    // the delegate's `repairContinue`.
    virtual void showBackupChoice(const std::string& locationId) = 0;

    // The current screen: its status text (a key) with the picture for it, its bar (0..100),
    // its buttons.
    virtual void updateInfoText(const std::string& statusKey, bool forRepair) = 0;
    virtual void setProgressValue(double percent) = 0;
    virtual void setCancelButtonEnable(bool enabled) = 0;
    virtual void setFinishButtonEnable(bool enabled) = 0;
    virtual void setNextButtonEnable(bool enabled) = 0;  // of the device list
    // The flow ended (successfully or not): the screen leaves its running look.
    virtual void downloadCanceledUIUpdate() = 0;
    // A run failed with the code and its name ("Binary web downloading error", ...) before the
    // screens return to the device list.
    virtual void flowFailed(int code, const std::string& name) = 0;

    // Modal popups; `closeAllPopupForDisconnect` closes the ones a disconnection makes moot.
    virtual int popup(const Popup& popup) = 0;
    virtual void closeAllPopupForDisconnect() = 0;

    // The application is to end now (the delegate has done its part of quitting).
    virtual void terminate() = 0;
};

}  // namespace brx::kite
