// A screens side for tests: records what the flows show and answers popups from a table.
#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kite/core/kite_screens.h"

namespace brx::kite::test {

// Each override becomes a JSON object holding a "call" name and its arguments, appended under
// lock_. A flow running on another thread can record while a test reads.
class RecordingScreens final : public KiteScreens {
  public:
    // Answers by popup id; a popup without an answer gets its default button (1).
    static constexpr int kClosed = -100;
    std::map<std::string, int> answers;
    // Runs after each recorded call, e.g. to click through as a user would.
    std::function<void(const nlohmann::json& call)> onCall;

    // Reports every entry as added.
    bool addDeviceItem(const nlohmann::json& entry) override {
        record({{"call", "addDeviceItem"}, {"entry", entry}});
        return true;
    }
    void removeDeviceItemWithLocationId(const std::string& location) override {
        record({{"call", "removeDeviceItem"}, {"location", location}});
    }
    void connectedDevice(const nlohmann::json& entry, bool repairDevice) override {
        record({{"call", "connectedDevice"}, {"entry", entry}, {"repair", repairDevice}});
    }
    void disconnectedDevice(const std::string& location) override {
        record({{"call", "disconnectedDevice"}, {"location", location}});
    }
    void disconnectedDeviceForUpgrading(const std::string& location) override {
        record({{"call", "disconnectedDeviceForUpgrading"}, {"location", location}});
    }
    void disconnectUIForDeviceDownloadingTime() override { record({{"call", "disconnectUI"}}); }
    void connectUIForDeviceDownloadingTime() override { record({{"call", "connectUI"}}); }
    void showScreen(Screen screen) override {
        // Enums are stored as ints, so tests compare with static_cast values.
        record({{"call", "showScreen"}, {"screen", static_cast<int>(screen)}});
    }
    void showView(ScreenView view, const std::string& name) override {
        record({{"call", "showView"}, {"view", static_cast<int>(view)}, {"name", name}});
    }
    void updateTextForGoogleAccountNotice(const std::string& version) override {
        record({{"call", "googleAccountNotice"}, {"version", version}});
    }
    void sendParamToAlmostDoneView(const nlohmann::json& info) override {
        record({{"call", "almostDone"}, {"info", info}});
    }
    void showBackupChoice(const std::string& location) override {
        record({{"call", "showBackupChoice"}, {"location", location}});
    }
    void updateInfoText(const std::string& key, bool forRepair) override {
        record({{"call", "status"}, {"key", key}, {"repair", forRepair}});
    }
    void setProgressValue(double percent) override {
        record({{"call", "progress"}, {"value", percent}});
    }
    void setCancelButtonEnable(bool on) override { record({{"call", "cancelButton"}, {"on", on}}); }
    void setFinishButtonEnable(bool on) override { record({{"call", "finishButton"}, {"on", on}}); }
    void setNextButtonEnable(bool on) override { record({{"call", "nextButton"}, {"on", on}}); }
    void downloadCanceledUIUpdate() override { record({{"call", "downloadCanceledUIUpdate"}}); }
    void flowFailed(int code, const std::string& name) override {
        record({{"call", "flowFailed"}, {"code", code}, {"name", name}});
    }
    void showRunStep(RunStep step) override {
        record({{"call", "runStep"}, {"step", static_cast<int>(step)}});
    }
    void showResult(const RunResult& r) override {
        nlohmann::json actions = nlohmann::json::array();
        // Actions are stored as their runActionKey texts, in order.
        for (auto a : r.actions) actions.push_back(runActionKey(a));
        record({{"call", "result"},
                {"outcome", static_cast<int>(r.outcome)},
                {"step", static_cast<int>(r.step)},
                {"code", r.code},
                {"title", r.titleKey},
                {"what", r.whatKey},
                {"phone", r.phoneKey},
                {"next", r.nextKey},
                {"actions", actions}});
    }
    int popup(const Popup& p) override {
        auto it = answers.find(p.id);
        // kClosed: the user closed the popup (Escape, the close box): its safe answer.
        const int answer = it == answers.end() ? 1 : it->second == kClosed ? p.safeAnswer : it->second;
        record({{"call", "popup"},
                {"id", p.id},
                {"text", p.text},
                {"arguments", p.textArguments},
                {"buttons", p.buttons},
                {"answer", answer}});
        return answer;
    }
    void closeAllPopupForDisconnect() override { record({{"call", "closeAllPopups"}}); }
    void terminate() override { record({{"call", "terminate"}}); }

    // Forgets what was recorded (answers and onCall stay).
    void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.clear();
    }
    std::vector<nlohmann::json> calls() const {
        std::lock_guard<std::mutex> guard(lock_);
        return calls_;
    }
    std::vector<nlohmann::json> callsNamed(const std::string& name) const {
        std::vector<nlohmann::json> out;
        // calls() copies under the lock, so the filtering needs no lock.
        for (const auto& c : calls())
            if (c["call"] == name) out.push_back(c);
        return out;
    }
    std::vector<std::string> statuses() const {
        std::vector<std::string> out;
        // The keys of updateInfoText calls, in call order, whether or not forRepair was set.
        for (const auto& c : callsNamed("status")) out.push_back(c["key"]);
        return out;
    }
    std::vector<double> progress() const {
        std::vector<double> out;
        // Every value passed to setProgressValue, in call order.
        for (const auto& c : callsNamed("progress")) out.push_back(c["value"]);
        return out;
    }
    std::vector<std::string> popups() const {
        std::vector<std::string> out;
        for (const auto& c : callsNamed("popup")) out.push_back(c["id"]);
        return out;
    }
    bool saw(const std::string& call, const std::string& key = {},
             const nlohmann::json& value = {}) const {
        for (const auto& c : calls())
            if (c["call"] == call && (key.empty() || c.value(key, nlohmann::json()) == value))
                return true;
        return false;
    }

  private:
    void record(nlohmann::json call) {
        {
            // The lock is released before onCall runs, so a handler that records again or reads
            // calls does not deadlock on the non-recursive mutex.
            std::lock_guard<std::mutex> guard(lock_);
            calls_.push_back(call);
        }
        if (onCall) onCall(call);
    }
    // mutable so the const readers can lock it.
    mutable std::mutex lock_;
    std::vector<nlohmann::json> calls_;
};

}  // namespace brx::kite::test
