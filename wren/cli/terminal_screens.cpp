/*
 * Turns Wren's window and progress calls into terminal output. Each event is first written to the
 * log as a JSON line, then printed either as that JSON line (the json option) or as its text in
 * the user's words. The progress bar is redrawn in place with a carriage return when standard
 * output was a terminal at construction, and otherwise printed once per ten-percent step. endBar
 * must run before any other text so that text starts on a fresh line and not on the bar's line.
 * Questions are answered from the options, and every window stores its name for lastWindow.
 */
#include "wren/cli/terminal_screens.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "common/settings/installation.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/safe_text.h"

namespace brx::wren::cli {

namespace {

// Clamps the percent to 0..100 and rounds the filled cells to the nearest one. For example, 42 at
// width 40 gives 16.8 + 0.5 = 17.3, so 17 '#' and 23 '-', followed by " 42.0%".
std::string bar(double percent, int width = 40) {
    const double p = std::clamp(percent, 0.0, 100.0);
    const int filled = static_cast<int>(p / 100.0 * width + 0.5);
    char number[16];
    std::snprintf(number, sizeof number, "%5.1f%%", p);
    return "[" + std::string(filled, '#') + std::string(width - filled, '-') + "] " + number;
}

// Two levels above the executable: for <build>/bin/wrenctl that is <build>, giving
// <build>/stage/Brellix Software Update.
std::string stagedFolder() {
    const auto above = parentPath(parentPath(executablePath()));
    return joinPath(joinPath(above, "stage"), "Brellix Software Update");
}

}  // namespace

// A non-empty `given` always wins. settings.bundlesDir is used only when it already holds a
// VELASRV.bundle folder, so an empty or partial install falls back to the stage.
std::string bundlesFolder(const std::string& given, const WrenGlobalSettings& settings) {
    if (!given.empty()) return given;
    return isDirectory(joinPath(settings.bundlesDir, "VELASRV.bundle")) ? settings.bundlesDir
                                                                        : stagedFolder();
}

// Asks the installation for Wren.app's path in `bundles` and then in the staged folder, and stops
// at the first string table that loads. Each miss is logged, and false comes only after both tries
// fail.
bool loadWrenWords(WrenStrings& strings, const std::string& bundles) {
    const Installation installation = Installation::ofRunningProgram();
    for (const auto& folder : {bundles, stagedFolder()}) {
        const auto app = installation.bundlePath("Wren.app", folder);
        if (strings.loadFromApp(app)) return true;
        logf("no string table in %s", app.c_str());
    }
    return false;
}

// redraw_ is decided once, here, from whether standard output is a terminal, and it picks between
// in-place and line-per-step bars for the object's whole life.
TerminalScreens::TerminalScreens(Options options)
    : options_(options), redraw_(::isatty(STDOUT_FILENO)) {}

// Without a string table the raw key is shown with its arguments after it, each joined by a space.
// For example, key "WREN_OK" with arguments {"a", "b"} gives "WREN_OK a b".
std::string TerminalScreens::words(const WrenText& t) const {
    if (options_.strings) return options_.strings->format(t);
    std::string s = t.key;
    for (const auto& a : t.arguments) s += " " + a;
    return s;
}

// The log gets every event, even when nothing is printed. In JSON mode `text` is ignored. In word
// mode an empty text prints nothing and leaves a running bar untouched.
void TerminalScreens::say(const nlohmann::json& event, const std::string& text) {
    logf("%s", jsonLine(event).c_str());
    if (options_.json) {
        std::cout << jsonLine(event) << std::endl;
        return;
    }
    if (text.empty()) return;
    endBar();
    std::cout << safeText(text) << std::endl;
}

// The error text goes to standard error in both modes. In word mode standard output is flushed
// first so earlier words appear before the error on a shared terminal.
void TerminalScreens::error(const nlohmann::json& event, const std::string& text) {
    logf("wrenctl: %s", text.c_str());
    if (options_.json) {
        std::cout << jsonLine(event) << std::endl;
    } else {
        endBar();
        std::cout.flush();
    }
    std::cerr << "wrenctl: " << safeText(text) << std::endl;
}

// Only a redrawn bar leaves the cursor at the end of its line. lastTenth_ is kept here, so the
// step counting of a non-terminal bar goes on.
void TerminalScreens::endBar() {
    if (barShown_) std::cout << std::endl;
    barShown_ = false;
}

// With an answer, the JSON gets an "answer" field and the text gets the answer's words in brackets
// after two spaces, as in "…quit.  [Cancel]".
void TerminalScreens::window(const std::string& name, const WrenText& message, const char* answer) {
    lastWindow_ = name;
    nlohmann::json e = {{"event", "window"},
                        {"window", name},
                        {"text", message.key},
                        {"arguments", message.arguments}};
    if (answer) e["answer"] = answer;
    say(e, words(message) + (answer ? "  [" + words({answer, {}}) + "]" : ""));
}

void TerminalScreens::showChecking(const WrenText& message) {
    say({{"event", "checking"}, {"text", message.key}, {"arguments", message.arguments}},
        words(message));
}

void TerminalScreens::showProgress(const WrenText& message, const WrenText& status) {
    say({{"event", "downloading"},
         {"text", message.key},
         {"arguments", message.arguments},
         {"status", status.key}},
        words(message) + " " + words(status));
}

// In JSON mode each call prints a progress event, with no throttling.
void TerminalScreens::setProgress(double percent) {
    if (options_.json) {
        say({{"event", "progress"}, {"value", percent}}, {});
        return;
    }
    if (redraw_) {
        std::cout << "\r" << bar(percent) << std::flush;
        barShown_ = true;
    } else if (const int tenth = static_cast<int>(percent / 10); tenth != lastTenth_) {
        // Not a terminal: a line per 10 %, no carriage returns.
        lastTenth_ = tenth;
        // The tenth is truncated, so calls at 5, 9 and 12 percent print at 5 (step 0) and 12 (step
        // 1). A 0..100 download prints at most 11 lines.
        std::cout << bar(percent) << std::endl;
    }
}

void TerminalScreens::hideProgress() {
    endBar();
    // Resetting to -1 makes the next download's first call print a line even if it falls in the
    // same step as the last one.
    lastTenth_ = -1;
}

// No one is asked: the window shows the answer chosen on the command line, and that same choice is
// returned.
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
    say({{"event", "alert"}, {"text", message.key}, {"arguments", message.arguments}},
        words(message));
}

}  // namespace brx::wren::cli
