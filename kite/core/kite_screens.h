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
    // A question about going on after a backup that did not start or copied nothing: only a
    // person may answer it with the erase, never a flag given beforehand.
    bool nothingBackedUp = false;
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

// How a run ended.
enum class RunOutcome { Succeeded, Failed, Cancelled };

// The steps of a run as the user sees them, in order; `None` before the first.
enum class RunStep { None, Download, Prepare, Switch, Write, Restart };

// What the user can do on a result view.
enum class RunAction {
    TryAgain,  // starts the same run again (a cut download resumes from its partial bytes)
    Recover,   // the device list with the phone offered for repair
    Close,     // back to the device list
};

// The end of a run as the user reads it: what happened, what it means for the phone and its
// data, and what to do next. Texts are localisation keys; the result view stays until the user
// picks one of `actions` (the first is the default).
struct RunResult {
    RunOutcome outcome = RunOutcome::Failed;
    RunStep step = RunStep::None;  // the step that failed, or the last one reached
    bool repair = false;           // a repair run (else an upgrade)
    int code = -1;                 // the failure code the server receives, -1 without one
    std::string titleKey;          // "The update failed"
    std::string whatKey;           // what went wrong, in the user's words
    std::string phoneKey;          // what it means for the phone and its data
    std::string nextKey;           // the next step
    std::vector<RunAction> actions;
};

// The localisation key of a step's name ("Kite_StepDownload", ...).
inline const char* runStepKey(RunStep step) {
    switch (step) {
        case RunStep::Download:
            return "Kite_StepDownload";
        case RunStep::Prepare:
            return "Kite_StepPrepare";
        case RunStep::Switch:
            return "Kite_StepSwitch";
        case RunStep::Write:
            return "Kite_StepWrite";
        case RunStep::Restart:
            return "Kite_StepRestart";
        case RunStep::None:
            break;
    }
    return "";
}

// The localisation key of an action's button ("Kite_ActionTryAgain", ...).
inline const char* runActionKey(RunAction action) {
    switch (action) {
        case RunAction::TryAgain:
            return "Kite_ActionTryAgain";
        case RunAction::Recover:
            return "Kite_ActionRecover";
        case RunAction::Close:
            return "Kite_ActionClose";
    }
    return "";
}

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

    // The run's current step (download, prepare, switch, write, restart) for the step list of
    // the progress view.
    virtual void showRunStep(RunStep step) { (void)step; }
    // The run ended: its result view, until the user answers it through the delegate's
    // `didClickResultAction`.
    virtual void showResult(const RunResult& result) { (void)result; }

    // Modal popups; `closeAllPopupForDisconnect` closes the ones a disconnection makes moot.
    virtual int popup(const Popup& popup) = 0;
    virtual void closeAllPopupForDisconnect() = 0;

    // The application is to end now (the delegate has done its part of quitting).
    virtual void terminate() = 0;
};

}  // namespace brx::kite
