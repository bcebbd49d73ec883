#include "wren/cli/terminal_screens.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "platform/log.h"

namespace brx::wren::cli {

namespace {

std::string bar(double percent, int width = 40) {
    const double p = std::clamp(percent, 0.0, 100.0);
    const int filled = static_cast<int>(p / 100.0 * width + 0.5);
    char number[16];
    std::snprintf(number, sizeof number, "%5.1f%%", p);
    return "[" + std::string(filled, '#') + std::string(width - filled, '-') + "] " + number;
}

std::string describe(const WrenText& t) {
    std::string s = t.key;
    for (const auto& a : t.arguments) s += " " + a;
    return s;
}

}  // namespace

TerminalScreens::TerminalScreens(Options options)
    : options_(options), redraw_(::isatty(STDOUT_FILENO)) {}

void TerminalScreens::emit(const nlohmann::json& event) {
    logf("%s", event.dump().c_str());
    if (options_.json) {
        std::cout << event.dump() << std::endl;
        return;
    }
    endBar();
    std::string line = event.value("event", "");
    for (const auto& [key, value] : event.items())
        if (key != "event")
            line += " " + key + "=" + (value.is_string() ? value.get<std::string>() : value.dump());
    std::cout << line << std::endl;
}

void TerminalScreens::endBar() {
    if (barShown_) std::cout << std::endl;
    barShown_ = false;
}

void TerminalScreens::window(const std::string& name, const WrenText& message, const char* answer) {
    lastWindow_ = name;
    nlohmann::json e = {{"event", "window"},
                        {"window", name},
                        {"text", message.key},
                        {"arguments", message.arguments}};
    if (answer) e["answer"] = answer;
    emit(e);
}

void TerminalScreens::showChecking(const WrenText& message) {
    emit({{"event", "checking"}, {"text", describe(message)}});
}

void TerminalScreens::showProgress(const WrenText& message, const WrenText& status) {
    emit({{"event", "downloading"}, {"text", describe(message)}, {"status", status.key}});
}

void TerminalScreens::setProgress(double percent) {
    if (options_.json) {
        emit({{"event", "progress"}, {"value", percent}});
        return;
    }
    if (redraw_) {
        std::cout << "\r" << bar(percent) << std::flush;
        barShown_ = true;
    } else if (const int tenth = static_cast<int>(percent / 10); tenth != lastTenth_) {
        // Not a terminal: a line per 10 %, no carriage returns.
        lastTenth_ = tenth;
        std::cout << bar(percent) << std::endl;
    }
}

void TerminalScreens::hideProgress() {
    endBar();
}

bool TerminalScreens::askContinueWithoutNetwork(const WrenText& message) {
    window(firmwareWindowName(FirmwareWindow::NoNetwork), message,
           options_.continueOffline ? "WREN_Continue" : "WREN_Cancel");
    return options_.continueOffline;
}

bool TerminalScreens::askUpgradeNow(FirmwareWindow w, const WrenText& message) {
    window(firmwareWindowName(w), message,
           options_.upgradeNow ? "WREN_UpgradeNow" : "WREN_UpgradeLater");
    return options_.upgradeNow;
}

void TerminalScreens::showResult(FirmwareWindow w, const WrenText& message) {
    window(firmwareWindowName(w), message, "WREN_OK");
}

void TerminalScreens::alert(const WrenText& message) {
    emit({{"event", "alert"}, {"text", describe(message)}});
}

}  // namespace brx::wren::cli
