#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "common/settings/global_settings.h"
#include "wren/core/wren_screens.h"
#include "wren/l10n/wren_strings.h"

namespace brx::wren::cli {

// The folder wrenctl takes the plugin bundles from: `given` (--bundles), else the user's
// installed ones (a per-user program: appSupportDir), else the build tree's stage beside the
// program (<build>/bin/wrenctl).
std::string bundlesFolder(const std::string& given, const WrenGlobalSettings& settings);
// Loads the words of Wren's windows (the table of Wren.app, `wren_<language>.qm`): the
// installation's Wren.app, else the one in `bundles`, else the build tree's staged one. False
// when there is none (the keys are shown then).
bool loadWrenWords(WrenStrings& strings, const std::string& bundles);

// Wren's windows on a terminal: their texts in the user's words and a progress bar on standard
// output (redrawn in place on a terminal, else a line per 10 %), or with `json` one object per
// line; errors on standard error. Questions get the answers the command line chose.
class TerminalScreens final : public WrenScreens {
  public:
    struct Options {
        bool json = false;
        bool upgradeNow = false;               // the "downloaded" windows' answer
        bool continueOffline = false;          // the no-network window's answer (retry)
        const WrenStrings* strings = nullptr;  // the words of the keys; none: the keys
    };
    explicit TerminalScreens(Options options);

    void showChecking(const WrenText& message) override;
    void hideChecking() override {}
    void showProgress(const WrenText& message, const WrenText& status) override;
    void setProgress(double percent) override;
    void hideProgress() override;  // also starts the next bar's lines afresh
    bool askContinueWithoutNetwork(const WrenText& message) override;
    bool askUpgradeNow(FirmwareWindow window, const WrenText& message) override;
    void showResult(FirmwareWindow window, const WrenText& message) override;
    void alert(const WrenText& message) override;

    // One event: a JSON line, or its text (when there is one) on standard output.
    void say(const nlohmann::json& event, const std::string& text);
    // An error: its text on standard error (and the event as a JSON line with --json).
    void error(const nlohmann::json& event, const std::string& text);
    // A flow's text in words.
    std::string words(const WrenText& text) const;
    // The last window shown ("downloaded", "upToDate", ...), empty when none.
    const std::string& lastWindow() const { return lastWindow_; }

  private:
    void window(const std::string& name, const WrenText& message, const char* answer = nullptr);
    void endBar();

    Options options_;
    bool redraw_ = false;
    bool barShown_ = false;
    int lastTenth_ = -1;
    std::string lastWindow_;
};

}  // namespace brx::wren::cli
