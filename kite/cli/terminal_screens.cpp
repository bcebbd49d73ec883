#include "kite/cli/terminal_screens.h"

#include <unistd.h>

#include <iostream>
#include <map>

namespace brx::kite::cli {
namespace {

const std::map<std::string, std::string>& statusWords() {
    static const std::map<std::string, std::string> words = {
        {"Kite_StatusUpgradeAvailable", "Upgrade available"},
        {"Kite_StatusUpToDate", "Up to date"},
        {"Kite_StatusDownloadingUpdate", "Downloading the update"},
        {"Kite_StatusUpgrading", "Upgrading"},
        {"Kite_StatusUpdateSuccessful", "Update successful"},
        {"Kite_StatusDownloadingRepair", "Downloading the repair firmware"},
        {"Kite_StatusRepairing", "Repairing"},
        {"Kite_StatusRepairSuccessful", "Repair successful"},
        {"Kite_StatusBackingUp", "Backing up"},
        {"Kite_StatusRestoring", "Restoring"},
        {"Kite_StatusRestoreSuccessful", "Restore successful"},
        {"Kite_StatusRepairUnsuccessful", "Repair unsuccessful"},
        {"Kite_StatusDeviceDisconnected", "Device disconnected"},
        {"Kite_StatusReadyToRepair", "Ready to repair"},
        {"Kite_StatusReadyToRestore", "Ready to restore"},
        {"Kite_StatusRepairComplete", "Repair complete"},
    };
    return words;
}

const char* viewName(ScreenView view) {
    switch (view) {
        case ScreenView::ReadyToStartUpdate: return "ready-to-update";
        case ScreenView::Update: return "update";
        case ScreenView::ReadyToStartRepair: return "ready-to-repair";
        case ScreenView::Repair: return "repair";
        case ScreenView::GoogleAccountNotice: return "google-account-notice";
        case ScreenView::GoogleAccountGuideline: return "google-account-guideline";
        case ScreenView::WaitingDeviceReboot: return "waiting-for-reboot";
        case ScreenView::AlmostDone: return "almost-done";
    }
    return "";
}

std::string bar(double percent, int width = 40) {
    const int filled = static_cast<int>(percent / 100.0 * width + 0.5);
    std::string s = "[";
    for (int i = 0; i < width; ++i) s += i < filled ? '#' : '.';
    char tail[16];
    std::snprintf(tail, sizeof tail, "] %3.0f%%", percent);
    return s + tail;
}

}  // namespace

std::string statusText(const std::string& key) {
    auto it = statusWords().find(key);
    return it == statusWords().end() ? key : it->second;
}

// English words of the popup keys; a key without words is shown as it is.
std::string words(const std::string& key) {
    static const std::map<std::string, std::string> table = {
        {"MNU_Warning", "Warning"},
        {"MNU_Confirm", "OK"},
        {"MNU_Close", "Close"},
        {"MNU_Cancel", "Cancel"},
        {"MNU_Exit", "Exit"},
        {"MNU_Repair", "Repair"},
        {"MNU_Yes", "Yes"},
        {"MNU_No", "No"},
        {"MNU_RepairInfo",
         "The phone is in download mode. Repairing installs the factory firmware."},
        {"MNU_NotEnoughBattery", "The phone's battery is too low. Charge it and try again."},
        {"MNU_DeviceLocked", "The phone is locked. Unlock its screen and connect it again."},
        {"MNU_NotAvailableDevice", "This phone is not supported."},
        {"Kite_ConnectDevice", "Connect the phone."},
        {"Kite_BackupFail", "The backup of your phone failed."},
        {"Kite_RestoreFail", "The restore of your phone failed."},
        {"Kite_UnexpectedError", "An unexpected error occurred (%@)."},
        {"MNU_DeviceDisconnectedNormal", "The phone was disconnected."},
        {"MNU_DeviceDisconnectedUpgrade", "The phone was disconnected during the upgrade."},
        {"MNU_DeviceDisconnectedUpgrade2",
         "The phone was disconnected while its firmware was written. Reconnect it to repair it."},
        {"Kite_StatusDeviceDisconnected", "Phone disconnected"},
        {"Kite_StatusRepairUnsuccessful", "Repair unsuccessful"},
        {"MNU_incompletedClose",
         "A backup of your phone has not been restored yet. Exit anyway and delete it?"},
        {"MNU_LumoRunning", "Another program of the phone's maker is running. Quit it first."},
        {"MNU_FerrylinkRunning", "Ferrylink is running. Quit Ferrylink first."},
        {"MNU_NeedMTPMode", "Connect the phone in the file-transfer (MTP) USB mode."},
        {"MNU_NeedMTPModeNOS", "Connect the phone in the file-transfer (MTP) USB mode."},
        {"MNU_LollipopFromUnderVersion",
         "The update to Android %@ needs %@ of free memory on the phone. Continue?"},
    };
    auto it = table.find(key);
    return it == table.end() ? key : it->second;
}

std::string popupText(const Popup& p) {
    std::string text = p.fixedText ? p.text : words(p.text);
    for (const auto& a : p.textArguments) {
        const auto at = text.find("%@");
        if (at == std::string::npos) break;
        text.replace(at, 2, a);
    }
    return text;
}

TerminalScreens::TerminalScreens(Options options,
                                 std::function<void(const nlohmann::json&)> onEvent)
    : options_(options), onEvent_(std::move(onEvent)) {}

void TerminalScreens::emit(const nlohmann::json& event) {
    if (options_.json) {
        std::cout << event.dump() << std::endl;
    }
    if (onEvent_) onEvent_(event);
}

void TerminalScreens::endProgressLine() {
    if (barShown_ && !options_.json) std::cerr << std::endl;
    barShown_ = false;
}

void TerminalScreens::say(const nlohmann::json& event, const std::string& text) {
    if (options_.json) {
        std::cout << event.dump() << std::endl;
    } else {
        endProgressLine();
        std::cout << text << std::endl;
    }
}

bool TerminalScreens::addDeviceItem(const nlohmann::json& entry) {
    emit({{"event", "device"}, {"entry", entry}});
    return true;
}
void TerminalScreens::removeDeviceItemWithLocationId(const std::string& location) {
    emit({{"event", "device-removed"}, {"location", location}});
}
void TerminalScreens::connectedDevice(const nlohmann::json& entry, bool repairDevice) {
    emit({{"event", "connected"}, {"entry", entry}, {"repairDevice", repairDevice}});
}
void TerminalScreens::disconnectedDevice(const std::string& location) {
    emit({{"event", "disconnected"}, {"location", location}});
}
void TerminalScreens::disconnectedDeviceForUpgrading(const std::string& location) {
    emit({{"event", "rebooting"}, {"location", location}});
}
void TerminalScreens::disconnectUIForDeviceDownloadingTime() {
    emit({{"event", "phone-unplugged-while-flashing"}});
}
void TerminalScreens::connectUIForDeviceDownloadingTime() {
    emit({{"event", "phone-back-while-flashing"}});
}
void TerminalScreens::showScreen(Screen screen) {
    emit({{"event", "screen"}, {"screen", static_cast<int>(screen)}});
}
void TerminalScreens::showView(ScreenView view, const std::string& name) {
    emit({{"event", "view"}, {"view", viewName(view)}, {"name", name}});
}
void TerminalScreens::updateTextForGoogleAccountNotice(const std::string& version) {
    emit({{"event", "google-account-notice"}, {"version", version}});
    if (!options_.json) {
        endProgressLine();
        std::cerr << "Android " << version
                  << ": the phone asks for its Google account after the repair; have it ready."
                  << std::endl;
    }
}
void TerminalScreens::sendParamToAlmostDoneView(const nlohmann::json& info) {
    emit({{"event", "phone-back"}, {"info", info}});
}
void TerminalScreens::showBackupChoice(const std::string& location) {
    emit({{"event", "backup-choice"}, {"location", location}});
}
void TerminalScreens::updateInfoText(const std::string& key, bool forRepair) {
    nlohmann::json e = {{"event", "status"}, {"key", key}, {"text", statusText(key)}};
    if (!options_.json) {
        endProgressLine();
        std::cerr << statusText(key) << std::endl;
    }
    emit(e);
}
void TerminalScreens::setProgressValue(double percent) {
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    if (options_.json) {
        emit({{"event", "progress"}, {"value", percent}});
        return;
    }
    std::cerr << "\r" << bar(percent) << std::flush;
    barShown_ = true;
    if (onEvent_) onEvent_({{"event", "progress"}, {"value", percent}});
}
void TerminalScreens::setFinishButtonEnable(bool enabled) {
    if (enabled) emit({{"event", "finished"}});
}
void TerminalScreens::downloadCanceledUIUpdate() { emit({{"event", "ended"}}); }
void TerminalScreens::flowFailed(int code, const std::string& name) {
    if (!options_.json) {
        endProgressLine();
        std::cerr << "Failed: " << name << " (" << code << ")" << std::endl;
    }
    emit({{"event", "failed"}, {"code", code}, {"name", name}});
}

int TerminalScreens::popup(const Popup& p) {
    const auto preset = options_.presetAnswers.find(p.id);
    int answer = preset == options_.presetAnswers.end() ? 1 : preset->second;
    const bool ask = preset == options_.presetAnswers.end() && !options_.yes && !options_.json &&
                     ::isatty(STDIN_FILENO);
    if (!options_.json) {
        endProgressLine();
        std::cerr << "== " << (p.fixedTitle ? p.title : words(p.title)) << " ==\n"
                  << popupText(p) << std::endl;
    }
    if (ask && p.buttons.size() > 1) {
        std::cerr << "[1] " << words(p.buttons[0]) << "  [0] " << words(p.buttons[1]) << " ? "
                  << std::flush;
        std::string line;
        if (std::getline(std::cin, line) && line == "0") answer = 0;
    }
    emit({{"event", "popup"},
          {"id", p.id},
          {"title", p.title},
          {"text", popupText(p)},
          {"buttons", p.buttons},
          {"answer", answer}});
    return answer;
}

void TerminalScreens::terminate() { emit({{"event", "terminate"}}); }

}  // namespace brx::kite::cli
