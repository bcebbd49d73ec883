#pragma once
#include <cstdio>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kite/core/kite_screens.h"
#include "kite/l10n/kite_strings.h"

namespace brx::kite::cli {

// Kite's screens on a terminal: status texts, prompts and a progress bar on standard output (or
// one JSON object per line with --json), errors on standard error. Popups are prompts on a
// terminal; without one each answers its safe answer. --yes answers the questions that erase
// nothing; a question whose other answer erases or deletes takes that answer only with
// --allow-erase, and is otherwise answered safely and recorded as declined.
class TerminalScreens final : public KiteScreens {
  public:
    struct Options {
        bool json = false;
        bool yes = false;
        bool allowErase = false;
        // A backup that missed categories still ends the repair unless this is given too.
        bool continueWithoutFailed = false;
        bool interactive = false;  // standard input and output are a terminal: prompts
        bool redrawBar = false;    // standard output is a terminal: the bar is redrawn in place
        // Answers the command itself gives (for example the repair warning for `repair`).
        std::map<std::string, int> presetAnswers;
        const KiteStrings* strings = nullptr;  // the words of the keys; none: the keys
    };
    TerminalScreens(Options options, std::function<void(const nlohmann::json&)> onEvent);

    bool addDeviceItem(const nlohmann::json& entry) override;
    void removeDeviceItemWithLocationId(const std::string& locationId) override;
    void connectedDevice(const nlohmann::json& entry, bool repairDevice) override;
    void disconnectedDevice(const std::string& locationId) override;
    void disconnectedDeviceForUpgrading(const std::string& locationId) override;
    void disconnectUIForDeviceDownloadingTime() override;
    void connectUIForDeviceDownloadingTime() override;
    void showScreen(Screen screen) override;
    void showView(ScreenView view, const std::string& phoneName) override;
    void updateTextForGoogleAccountNotice(const std::string& platformVersion) override;
    void sendParamToAlmostDoneView(const nlohmann::json& deviceInfo) override;
    void showBackupChoice(const std::string& locationId) override;
    void updateInfoText(const std::string& statusKey, bool forRepair) override;
    void setProgressValue(double percent) override;
    void setCancelButtonEnable(bool) override {}
    void setFinishButtonEnable(bool enabled) override;
    void setNextButtonEnable(bool) override {}
    void downloadCanceledUIUpdate() override;
    void flowFailed(int code, const std::string& name) override;
    // Kept for the command, which prints it as the run's last words (`resultView`).
    void showResult(const RunResult& result) override;
    int popup(const Popup& popup) override;
    void closeAllPopupForDisconnect() override {}
    void terminate() override;

    // A line of the command's own (JSON object in --json mode, text otherwise).
    void say(const nlohmann::json& event, const std::string& text);
    void endProgressLine();
    // An error: standard error (and a JSON "error" line with --json).
    void error(const std::string& text);
    // Asks a question on the terminal; nullopt at the end of the input.
    std::optional<std::string> ask(const std::string& question);
    // The words of a localisation key.
    std::string words(const std::string& key) const;
    // Popups answered from now on with their safe answer whatever the options (a cancel).
    void answerSafely() { safeOnly_ = true; }
    // The run's result has been said: it stays the last word. What Kite still shows while it
    // quits (a popup, the bar, a status) goes to the log only; standard output gets nothing but
    // the JSON "terminate" line.
    void endOutput() {
        endProgressLine();
        ended_ = true;
    }

    // The result view Kite's window showed last in this run, if any.
    const std::optional<RunResult>& lastResult() const { return lastResult_; }
    void forgetResult() { lastResult_.reset(); }
    // A result view in words, as the fields of one JSON object: "outcome", "step", "code",
    // "title", "what", "phone", "next" and "actions" (each {"action", "label"}).
    nlohmann::json resultView(const RunResult& result) const;
    // The view as the lines a user reads: the title, then what happened, what it means, the
    // next step and, for each action with a "command", that command.
    static std::string resultText(const nlohmann::json& view);

  private:
    void emit(const nlohmann::json& event);

    Options options_;
    std::function<void(const nlohmann::json&)> onEvent_;
    bool barShown_ = false;
    bool safeOnly_ = false;
    bool ended_ = false;  // endOutput
    double lastPercent_ = -1;
    int lastTenth_ = -1;  // the last 10 % step printed when the bar is not redrawn
    std::optional<RunResult> lastResult_;
};

}  // namespace brx::kite::cli
