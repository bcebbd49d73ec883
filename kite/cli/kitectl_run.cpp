#include "kite/cli/kitectl_run.h"

#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "kite/app/kite_runtime.h"
#include "kite/cli/terminal_screens.h"
#include "kite/l10n/kite_strings.h"
#include "platform/archive.h"
#include "platform/file_util.h"
#include "platform/log.h"

namespace brx::kite::cli {
namespace {

nlohmann::json itemsList(const std::string& text) {
    nlohmann::json items = nlohmann::json::array();
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) items.push_back(item);
    return items;
}

// One kitectl command: Kite's delegate over the real services with the terminal as its screens;
// the command clicks the buttons a user would and turns the outcome into an exit status.
class Kitectl {
  public:
    explicit Kitectl(const KitectlOptions& options) : o_(options) {}

    int run() {
        if (!setUp()) return kExitFailed;
        if (!delegate_->applicationDidFinishLaunching()) {
            runtime_->shutDown();
            return kExitFailed;
        }
        main_.startTimer(o_.settleSeconds, false, [this] { settled(); });
        main_.run();
        joinReader();
        runtime_->shutDown();
        return exit_;
    }

  private:
    enum class Phase { Listing, Checking, Running, Flashed, Done };

    bool setUp() {
        TerminalScreens::Options screenOptions{o_.json, o_.yes, {}, &strings_};
        // Asking for a repair is the go-ahead for repairing a phone in download mode.
        if (o_.command == "repair") screenOptions.presetAnswers["popupEmergencyRepairWarning"] = 0;
        // Ending with a backup not yet restored keeps it (and its session) for the next run.
        screenOptions.presetAnswers["popupincompletedWarning"] = 2;
        screens_ = std::make_unique<TerminalScreens>(
            screenOptions, [this](const nlohmann::json& e) { onEvent(e); });
        std::string error;
        runtime_ = KiteRuntime::create({o_.bundlesDir, &main_, screens_.get()}, error);
        if (!runtime_) {
            std::cerr << "kitectl: " << error << "\n";
            return false;
        }
        strings_.loadFromApp(runtime_->kiteAppDir());
        delegate_ = &runtime_->delegate();
        return true;
    }

    void finish(int status) {
        if (phase_ == Phase::Done) return;
        phase_ = Phase::Done;
        exit_ = status;
        if (waitTicker_) main_.cancelTimer(waitTicker_);
        screens_->endProgressLine();
        // Quitting goes through Kite's own rules: it waits for a result report still on its
        // way to the server ("terminate" follows its answer), for at most half a minute.
        if (delegate_->applicationShouldTerminate()) {
            main_.quit();
            return;
        }
        main_.startTimer(30, false, [this] { main_.quit(); });
    }

    void settled() {
        if (o_.command == "devices") {
            for (const auto& [loc, entry] : listed_)
                screens_->say({{"event", "listed"}, {"entry", entry}},
                              loc + "  " + jsonString(entry, "deviceName") + "  " +
                                  jsonString(entry, "ui_modelName") + "  IMEI " + jsonString(entry, "IMEI") +
                                  (entry.value("ui_isEmDevice", false) ? "  (download mode)" : ""));
            finish(listed_.empty() ? kExitNoPhone : kExitDone);
            return;
        }
        if (o_.command == "check") {
            for (const auto& [loc, entry] : listed_) toCheck_.push_back(loc);
            phase_ = Phase::Checking;
            checkNext();
            return;
        }
        if (o_.location.empty()) {
            if (listed_.size() != 1) {
                std::cerr << "kitectl: " << listed_.size()
                          << " phones listed; choose one with --location\n";
                finish(listed_.empty() ? kExitNoPhone : kExitUsage);
                return;
            }
            location_ = listed_.begin()->first;
        } else {
            location_ = o_.location;
            if (!listed_.count(location_)) {
                std::cerr << "kitectl: no phone at " << location_ << "\n";
                finish(kExitNoPhone);
                return;
            }
        }
        phase_ = Phase::Running;
        delegate_->chooseDevice(location_, o_.command == "upgrade");
        if (o_.command == "repair") delegate_->didClickStartRepairButton();
    }

    void checkNext() {
        if (toCheck_.empty()) {
            finish(kExitDone);
            return;
        }
        location_ = toCheck_.front();
        toCheck_.erase(toCheck_.begin());
        delegate_->chooseDevice(location_, true);
    }

    void onEvent(const nlohmann::json& e) {
        const auto event = jsonString(e, "event");
        if (event == "device") {
            const auto loc = jsonString(e["entry"], "ui_locationId");
            listed_[loc] = e["entry"];
            if (phase_ == Phase::Flashed && loc == location_) readVersionBack();
            return;
        }
        if (event == "terminate" && phase_ == Phase::Done) {
            main_.post([this] { main_.quit(); });
            return;
        }
        if (event == "device-removed") {
            if (phase_ == Phase::Listing) listed_.erase(jsonString(e, "location"));
            return;
        }
        if (event == "status") statusChanged(jsonString(e, "key"));
        if (event == "failed" && phase_ == Phase::Running) {
            main_.post([this] { finish(kExitFailed); });
        }
        if (event == "popup" && phase_ == Phase::Running &&
            (endsTheRun(jsonString(e, "id")) ||
             (jsonString(e, "id") == "popupEmergencyRepairWarning" && e.value("answer", 1) != 0)))
            main_.post([this] { finish(kExitFailed); });
        if (event == "view" && phase_ == Phase::Running) {
            const auto view = jsonString(e, "view");
            if (view == "google-account-notice")
                main_.post([this] { delegate_->didClickNextOnGoogleAccountNotice(); });
        }
        if (event == "backup-choice" && phase_ == Phase::Running) {
            main_.post([this] {
                if (o_.backupItems)
                    delegate_->repairContinue(0, itemsList(*o_.backupItems));
                else
                    delegate_->repairContinue(1);
            });
        }
        if (event == "phone-back" && phase_ == Phase::Running && o_.command == "repair") {
            main_.post([this] {
                delegate_->didClickNextButtonOnWaitingDeviceRebootView();
                delegate_->didClickNextButtonOnAlmostDoneView();
            });
        }
    }

    static bool endsTheRun(const std::string& popup) {
        for (const char* id :
             {"popupNotEnoughDiskSpace", "popupNotEnoughBattery",
              "popupNoInternetConnectionWarning", "popupDeviceNotConnectedWarning",
              "popupNotEnoughDeviceSpace", "popupBackupFailWarning", "popupRestoreFailWarning",
              "popupDeviceDisconnectedWarningUpgrade", "popupDeviceDisconnectedWarningRepair",
              "popupDeviceDisconnectedNormal"})
            if (popup == id) return true;
        return false;
    }

    void statusChanged(const std::string& key) {
        if (phase_ == Phase::Checking) {
            if (key == "Kite_StatusUpgradeAvailable" || key == "Kite_StatusUpToDate" ||
                key == "Kite_StatusReadyToRepair") {
                const auto run = delegate_->state().runDevice();
                screens_->say({{"event", "checked"},
                               {"location", location_},
                               {"version", run.version},
                               {"latestVersion", run.latestVersion},
                               {"status", key}},
                              location_ + "  " + run.model + "  " + run.version + " -> " +
                                  (run.latestVersion.empty() ? "?" : run.latestVersion) + "  " +
                                  screens_->words(key));
                main_.post([this] { checkNext(); });
            }
            return;
        }
        if (phase_ != Phase::Running) return;
        if (o_.command == "upgrade") {
            if (key == "Kite_StatusUpToDate") {
                screens_->say({{"event", "result"}, {"result", "up-to-date"}},
                              "The phone is up to date.");
                main_.post([this] { finish(kExitDone); });
            } else if (key == "Kite_StatusUpgradeAvailable") {
                main_.post([this] { delegate_->didClickStartUpdateButton(); });
            } else if (key == "Kite_StatusReadyToRepair") {
                screens_->say({{"event", "result"}, {"result", "needs-repair"}},
                              "The phone's last upgrade failed: repair it (kitectl repair).");
                main_.post([this] { finish(kExitFailed); });
            } else if (key == "Kite_StatusUpdateSuccessful") {
                flashed();
            }
        } else if (key == "Kite_StatusRepairSuccessful" || key == "Kite_StatusRestoreSuccessful") {
            const auto run = delegate_->state().runDevice();
            screens_->say({{"event", "result"},
                           {"result", "repaired"},
                           {"location", location_},
                           {"version", run.version}},
                          "Repaired: " + run.model + " now runs " + run.version + ".");
            main_.post([this] { finish(kExitDone); });
        }
    }

    // Flashed: the phone reboots; its version is read once it is back.
    void flashed() {
        phase_ = Phase::Flashed;
        exit_ = kExitFlashedNotBack;
        expected_ = delegate_->state().runDevice().latestVersion;
        screens_->say({{"event", "flashed"}, {"location", location_}, {"version", expected_}},
                      "Flashed " + expected_ + "; waiting for the phone to come back.");
        main_.post([this] {
            listed_.erase(location_);
            delegate_->didClickFinishButton();
        });
        // Progress while the phone reboots: a line every 10 s.
        const double since = main_.clock().now();
        waitTicker_ = main_.startTimer(10, true, [this, since] {
            if (phase_ != Phase::Flashed) return;
            const int waited = static_cast<int>(main_.clock().now() - since);
            screens_->say({{"event", "waiting"}, {"location", location_}, {"seconds", waited}},
                          "  still waiting for the phone (" + std::to_string(waited) + " s)");
        });
        main_.startTimer(o_.rebootWait, false, [this] {
            if (phase_ != Phase::Flashed) return;
            screens_->say({{"event", "result"}, {"result", "not-back"}, {"location", location_}},
                          "The flash succeeded, but the phone was not back within " +
                              std::to_string(static_cast<int>(o_.rebootWait)) + " s.");
            finish(kExitFlashedNotBack);
        });
    }

    void readVersionBack() {
        if (reader_.joinable() || phase_ != Phase::Flashed) return;
        reader_ = std::thread([this] {
            const auto info = runtime_->dock().getDeviceInfo(location_);
            const auto version = jsonString(info, "VER");
            main_.post([this, version] {
                if (phase_ != Phase::Flashed) return;
                const bool updated = version == expected_;
                screens_->say({{"event", "result"},
                               {"result", updated ? "upgraded" : "old-version"},
                               {"location", location_},
                               {"version", version}},
                              updated ? "Upgraded: the phone reports " + version + "."
                                      : "The flash succeeded, but the phone reports " + version +
                                            ", not " + expected_ + ".");
                finish(updated ? kExitDone : kExitFlashedOldVersion);
            });
        });
    }

    void joinReader() {
        if (reader_.joinable()) reader_.join();
    }

    KitectlOptions o_;
    EventLoopMainThread main_;
    KiteStrings strings_;
    std::unique_ptr<TerminalScreens> screens_;
    std::unique_ptr<KiteRuntime> runtime_;
    KiteDelegate* delegate_ = nullptr;
    std::map<std::string, nlohmann::json> listed_;
    std::vector<std::string> toCheck_;
    std::string location_, expected_;
    Phase phase_ = Phase::Listing;
    int exit_ = kExitFailed;
    std::thread reader_;
    MainThread::TimerId waitTicker_ = 0;
};

}  // namespace

int runKitectl(const KitectlOptions& options) {
    Kitectl command(options);
    return command.run();
}

}  // namespace brx::kite::cli
