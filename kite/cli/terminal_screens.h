#pragma once
#include <cstdio>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "kite/core/kite_screens.h"
#include "kite/l10n/kite_strings.h"

namespace brx::kite::cli {

// Kite's screens on a terminal: status texts and a progress bar on stderr, or one JSON object
// per line on stdout; popups as prompts (the default answer with --yes or without a terminal).
class TerminalScreens final : public KiteScreens {
  public:
    struct Options {
        bool json = false;
        bool yes = false;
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
    int popup(const Popup& popup) override;
    void closeAllPopupForDisconnect() override {}
    void terminate() override;

    // A line of the command's own (JSON object in --json mode, text otherwise).
    void say(const nlohmann::json& event, const std::string& text);
    void endProgressLine();
    // The words of a localisation key.
    std::string words(const std::string& key) const;

  private:
    void emit(const nlohmann::json& event);

    Options options_;
    std::function<void(const nlohmann::json&)> onEvent_;
    bool barShown_ = false;
    double lastPercent_ = -1;
};

}  // namespace brx::kite::cli
