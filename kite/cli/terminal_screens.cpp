#include "kite/cli/terminal_screens.h"

#include <unistd.h>

#include <iostream>

namespace brx::kite::cli {
namespace {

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

std::string TerminalScreens::words(const std::string& key) const {
    return options_.strings ? options_.strings->text(key) : key;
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
    nlohmann::json e = {{"event", "status"}, {"key", key}, {"text", words(key)}};
    if (!options_.json) {
        endProgressLine();
        std::cerr << words(key) << std::endl;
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
    const auto texts = options_.strings ? options_.strings->popupTexts(p)
                                        : KiteStrings::PopupTexts{p.title, p.text, p.buttons};
    if (!options_.json) {
        endProgressLine();
        std::cerr << "== " << texts.title << " ==\n" << texts.text << std::endl;
    }
    if (ask && texts.buttons.size() > 1) {
        std::cerr << "[1] " << texts.buttons[0] << "  [0] " << texts.buttons[1] << " ? "
                  << std::flush;
        std::string line;
        if (std::getline(std::cin, line) && line == "0") answer = 0;
    }
    emit({{"event", "popup"},
          {"id", p.id},
          {"title", p.title},
          {"text", texts.text},
          {"buttons", p.buttons},
          {"answer", answer}});
    return answer;
}

void TerminalScreens::terminate() { emit({{"event", "terminate"}}); }

}  // namespace brx::kite::cli
