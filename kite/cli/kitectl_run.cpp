#include "kite/cli/kitectl_run.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "kite/app/kite_runtime.h"
#include "kite/cli/terminal_screens.h"
#include "kite/core/device_list.h"
#include "kite/l10n/kite_strings.h"
#include "platform/archive.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/cli_values.h"
#include "platform/stall_meter.h"

namespace brx::kite::cli {
namespace {

// The content names ("photo", ...) of the phone's category offers.
std::vector<std::string> offeredNames(const nlohmann::json& offered) {
    std::vector<std::string> names;
    if (offered.is_array())
        for (const auto& entry : offered)
            if (entry.is_object() && entry.contains("name") && entry["name"].is_string())
                names.push_back(entry["name"].get<std::string>());
    return names;
}

// The words of each outcome: (JSON result name, text for the user).
struct Outcome {
    const char* result;
    const char* text;
};
Outcome outcomeOf(int status) {
    switch (status) {
        case kExitDownloadFailed:
            return {"download-failed",
                    "The firmware download failed. Check the internet connection and try again."};
        case kExitPrepareFailed:
            return {"preparing-failed",
                    "The firmware could not be prepared for the phone (decrypting, unpacking or "
                    "setting up the flash failed). Try again."};
        case kExitSwitchFailed:
            return {"switch-failed",
                    "The phone did not switch to download mode. Unplug it, plug it in again and "
                    "try again."};
        case kExitWriteFailed:
            return {"write-failed",
                    "Writing the firmware to the phone failed. If the phone stays in download "
                    "mode, repair it: kitectl repair --allow-erase."};
        case kExitCancelled:
            return {"cancelled", "Cancelled."};
        case kExitRefused:
            return {"refused", "Stopped before anything was erased."};
        default:
            return {"failed", "The run failed."};
    }
}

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
        startSignalThread();
        if (!setUp()) return kExitFailed;
        // The connection service's reports: which phones are on the bus (and so which ones a
        // listing still waits for, on the server's answer about them).
        reports_ = NotificationCenter::defaultCenter().addObserver(
            "DeviceUpdateMsg", [this](const Notification& n) {
                const auto loc = jsonString(n.userInfo, "LocationId");
                const int state = n.userInfo.is_object() && n.userInfo.contains("ConnectState") &&
                                          n.userInfo["ConnectState"].is_number_integer()
                                      ? n.userInfo["ConnectState"].get<int>()
                                      : 0;
                main_.post([this, loc, state] { phoneReported(loc, state); });
            });
        if (!delegate_->applicationDidFinishLaunching()) {
            NotificationCenter::defaultCenter().removeObserver(reports_);
            runtime_->shutDown();
            return kExitFailed;
        }
        main_.startTimer(o_.settleSeconds, false, [this] { settleOrWaitForTheServer(); });
        // A slow call on the main thread holds up the progress and every answer: each stall of
        // the loop over 100 ms is logged, and the longest at the end.
        MainThreadStallWatch stalls(main_);
        stalls.start();
        main_.run();
        stalls.stop();
        NotificationCenter::defaultCenter().removeObserver(reports_);
        joinReader();
        runtime_->shutDown();
        return exit_;
    }

  private:
    enum class Phase { Listing, Checking, Running, Flashed, Done };
    // Where a run is, from its status texts: what a failure without its own code means.
    enum class Stage { None, BackingUp, Downloading, Installing, Rebooting, Restoring };

    // Ctrl-C, SIGTERM and SIGHUP (the terminal closed) arrive on a thread of their own and are
    // handled on the main thread, all three alike. A reader of the output that went away
    // (SIGPIPE) ends nothing: the run goes on to its end.
    void startSignalThread() {
        ::signal(SIGPIPE, SIG_IGN);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::thread([this, set] {
            int signal = 0;
            while (sigwait(&set, &signal) == 0) main_.post([this] { interrupted(); });
        }).detach();
    }

    // One interrupt is enough: the run stops at the first safe point and ends with its true
    // outcome. Nothing cuts the firmware write (the phone would be left in download mode); once
    // the phone is written the run's outcome is that of the phone, never "cancelled".
    void interrupted() {
        logf("interrupted (%d)", interrupts_ + 1);
        const bool again = ++interrupts_ > 1;
        if (phase_ == Phase::Done) {
            if (again) leaveNow(exit_);  // already ending (a report on its way): leave now
            return;
        }
        if (phase_ == Phase::Flashed) {
            stoppedWaiting();
            return;
        }
        if (phase_ != Phase::Running) {
            finish(kExitCancelled);
            return;
        }
        screens_->answerSafely();
        // Once the phone is being written a failure is the write's, never a cancel.
        const bool written = stage_ == Stage::Installing || stage_ == Stage::Rebooting;
        if (written)
            stopAfterWrite_ = true;
        else
            cancelRequested_ = true;
        if (stage_ == Stage::Installing) {
            screens_->error(
                again ? "still writing the firmware: ending now would leave the phone in "
                        "download mode; kitectl ends when the write is done"
                      : "the phone is being written; stopping now could leave it unusable. "
                        "kitectl stops as soon as the write is done" +
                            std::string(o_.command == "repair"
                                            ? " and the phone is back (its data stays in the "
                                              "backup)."
                                            : " and the phone is back with its new software."));
            return;
        }
        if (stage_ == Stage::Rebooting) {
            if (!again) {
                screens_->error(
                    "the phone is written and restarting: kitectl ends once it is back" +
                    std::string(o_.command == "repair" ? " (its data stays in the backup)" : ""));
                return;
            }
            stoppedWaiting();
            return;
        }
        if (stage_ == Stage::Restoring) {
            if (!again) {
                screens_->say({{"event", "cancelling"}}, "Stopping the restore...");
                delegate_->didClickCancelButton();
                return;
            }
            restoreCutShort("the restore was stopped", {});
            return;
        }
        if (stage_ == Stage::None || again) {
            sayResult("cancelled", kExitCancelled,
                      ownView("Cancelled", "The run was stopped before the phone was written.",
                              "Nothing on the phone was changed.", {},
                              {{{"action", "try-again"}, {"label", "Try again"}}}));
            // Asked twice: the backup or download is left as a kill leaves it (an unfinished
            // backup is never used, a part file resumes).
            if (again) leaveNow(kExitCancelled);
            finish(kExitCancelled);
            return;
        }
        screens_->say({{"event", "cancelling"}}, "Cancelling...");
        delegate_->didClickCancelButton();
    }

    // Ends the process at once (nothing is being written to the phone).
    [[noreturn]] void leaveNow(int status) {
        logf("kitectl ends at once with status %d", status);
        screens_->endProgressLine();
        if (!o_.logFile.empty())
            std::cerr << "kitectl: the log of this run is " << o_.logFile << std::endl;
        std::cout.flush();
        std::_Exit(status);
    }

    // Interrupted after the phone was written, before it was seen back: the phone's outcome is
    // not known yet, and is never called cancelled.
    void stoppedWaiting() {
        sayResult("not-back", kExitFlashedNotBack,
                  ownView("Stopped waiting for the phone",
                          "The new software was written; kitectl was stopped before the phone "
                          "came back.",
                          "The phone may still be starting: the first start with new software "
                          "can take several minutes." +
                              std::string(o_.command == "repair" && o_.backupItems
                                              ? " Its data is kept in the backup on this "
                                                "computer."
                                              : ""),
                          o_.command == "repair" && o_.backupItems
                              ? "Keep the phone connected until it shows its home screen, then "
                                "put its data back: kitectl devices --yes."
                              : "Keep the phone connected until it shows its home screen, then "
                                "check its version.",
                          {{{"action", "check"}, {"label", "Check its version"}}}));
        finish(kExitFlashedNotBack);
    }

    // The phone is repaired, but putting its data back stopped early: the backup stays, and
    // `kitectl devices --restore` puts the rest back (--yes leaves a restore that did not finish).
    void restoreCutShort(const std::string& why, const std::string& folder) {
        if (phase_ != Phase::Running) return;
        const auto run = delegate_->state().runDevice();
        const std::string at = location_.empty() ? "" : " --location " + location_;
        sayResult(
            "restore-incomplete", kExitRestoreIncomplete,
            ownView(restoreOnly_ ? "Not all data is back" : "Repaired, but not all data is back",
                    (restoreOnly_ ? std::string()
                                  : "The repair succeeded" +
                                        (run.version.empty() ? std::string()
                                                             : ": the phone runs " + run.version) +
                                        ". ") +
                        "Putting the phone's data back stopped early: " + why + ".",
                    "The phone works, but some of its files are not back yet. The backup is kept "
                    "on this computer" +
                        (folder.empty() ? std::string(".") : " (" + folder + ").") +
                        " Nothing in it was deleted.",
                    "Connect the phone and run kitectl devices --restore" + at +
                        ": it puts the rest back first.",
                    {{{"action", "finish-restore"},
                      {"label", "Put the rest back"},
                      {"command", "kitectl devices --restore" + at}}}),
            {{"repaired", !restoreOnly_}, {"backup", folder}});
        finish(kExitRestoreIncomplete);
    }

    bool setUp() {
        TerminalScreens::Options screenOptions;
        screenOptions.json = o_.json;
        screenOptions.yes = o_.yes;
        screenOptions.allowErase = o_.allowErase;
        screenOptions.continueWithoutFailed = o_.continueWithoutFailed;
        screenOptions.interactive = o_.interactive;
        screenOptions.redrawBar = o_.redrawBar;
        screenOptions.strings = &strings_;
        // A repair with --allow-erase is the go-ahead for repairing a phone in download mode.
        if (o_.command == "repair" && o_.allowErase)
            screenOptions.presetAnswers["popupEmergencyRepairWarning"] = 0;
        // Ending with a backup not yet restored keeps it (and its session) for the next run.
        screenOptions.presetAnswers["popupincompletedWarning"] = 2;
        // A restore that did not finish is replayed only when asked for by name.
        if (o_.restore) {
            screenOptions.presetAnswers["popupPendingRestore"] = 1;
            screenOptions.presetAnswers["popupUnfinishedRestore"] = 0;
        }
        screens_ = std::make_unique<TerminalScreens>(
            screenOptions, [this](const nlohmann::json& e) { onEvent(e); });
        std::string error;
        runtime_ =
            KiteRuntime::create({o_.bundlesDir, &main_, screens_.get(), o_.retryPauseScale}, error);
        if (!runtime_) {
            screens_->error(error);
            return false;
        }
        strings_.loadFromApp(runtime_->kiteAppDir());
        delegate_ = &runtime_->delegate();
        return true;
    }

    // The status a run that ended without its success gets.
    int failureStatus() const {
        if (cancelRequested_) return kExitCancelled;
        if (refused_) return kExitRefused;
        if (failureCode_) {
            switch (*failureCode_) {
                case 3:
                    return kExitDownloadFailed;
                case 0:
                case 4:
                case 5:
                    return kExitPrepareFailed;
                case 1:
                case 2:
                    return kExitSwitchFailed;
                case 6:
                    return kExitWriteFailed;
                default:
                    break;
            }
        }
        switch (stage_) {
            case Stage::Downloading:
                return kExitDownloadFailed;
            case Stage::Installing:
                return kExitWriteFailed;
            default:
                return kExitFailed;
        }
    }

    // The run ended without success (a failure, a cancel, a refusal): after the events of the
    // same step have arrived, kitectl ends with the outcome.
    // `definite`: a failure code or a popup that ends the run; otherwise the flow left its
    // running look, which a repair also does on its way to success once the phone is back (the
    // success status follows from the restore step).
    void runEnded(bool definite) {
        if (phase_ != Phase::Running) return;
        definite_ = definite_ || definite;
        if (endPosted_) return;
        endPosted_ = true;
        main_.post([this] {
            endPosted_ = false;
            if (phase_ != Phase::Running || succeeded_) return;
            // A restore ends with its own status or popup (restoreCutShort).
            if (!definite_ &&
                (delegate_->state().runDevice().repairCompleted || stage_ == Stage::Restoring))
                return;
            const int status = failureStatus();
            const auto outcome = outcomeOf(status);
            // Kite's result view when it showed one (an upgrade, or a recovery that ended
            // before writing); a refusal has none: its outcome's words.
            const auto& shown = screens_->lastResult();
            if (phoneInUse_) {
                sayResult("phone-in-use", status,
                          ownView("The phone is in use by another program",
                                  "Another program (Kite or kitectl) is working on this phone.",
                                  "This run changed nothing on the phone.",
                                  "Wait until the other program has finished, then try again."));
            } else {
                sayResult(outcome.result, status,
                          shown && shown->outcome != RunOutcome::Succeeded
                              ? screens_->resultView(*shown)
                              : ownView(outcome.text));
            }
            finish(status);
        });
    }

    // The run's last words: its outcome ("result" and "exit") with the result view in the same
    // JSON object; as text the view's lines. Each action the view offers gets the command that
    // does it on a terminal.
    void sayResult(const std::string& result, int status, nlohmann::json view,
                   nlohmann::json extra = nlohmann::json::object()) {
        if (view.contains("actions") && view["actions"].is_array())
            for (auto& action : view["actions"]) {
                const auto name = action.value("action", "");
                const auto at = location_.empty() ? "" : " --location " + location_;
                if (name == "try-again")
                    action["command"] = "kitectl " + o_.command +
                                        (o_.command == "repair" ? " --allow-erase" : "") + at;
                if (name == "recover") action["command"] = "kitectl repair --allow-erase" + at;
                if (name == "check") action["command"] = "kitectl check";
            }
        nlohmann::json event = {
            {"event", "result"}, {"result", result}, {"location", location_}, {"exit", status}};
        event.update(extra);
        event.update(view);
        screens_->say(event, TerminalScreens::resultText(view));
        screens_->endOutput();  // the last word, whatever Kite still shows
    }

    // A view of kitectl's own for an outcome Kite's window has no result view for.
    static nlohmann::json ownView(const std::string& title, const std::string& what = {},
                                  const std::string& phone = {}, const std::string& next = {},
                                  nlohmann::json actions = nlohmann::json::array()) {
        nlohmann::json view = {{"title", title}, {"actions", std::move(actions)}};
        if (!what.empty()) view["what"] = what;
        if (!phone.empty()) view["phone"] = phone;
        if (!next.empty()) view["next"] = next;
        return view;
    }

    // Written, but the phone was not back within --reboot-wait.
    void notBack() {
        const auto seconds = std::to_string(static_cast<int>(o_.rebootWait));
        sayResult("not-back", kExitFlashedNotBack,
                  ownView("The phone did not come back in time",
                          "The new software was written, but the phone was not back within " +
                              seconds + " s.",
                          "The phone may still be starting: the first start with new software "
                          "can take several minutes.",
                          "Keep the phone connected until it shows its home screen, then check "
                          "its version. If it stays in download mode, recover it (this erases "
                          "it).",
                          {{{"action", "check"}, {"label", "Check its version"}},
                           {{"action", "recover"}, {"label", "Recover the phone"}}}));
        finish(kExitFlashedNotBack);
    }

    void finish(int status) {
        if (phase_ == Phase::Done) return;
        phase_ = Phase::Done;
        exit_ = status;
        logf("kitectl ends with status %d", status);
        if (waitTicker_) main_.cancelTimer(waitTicker_);
        if (rebootTimer_) main_.cancelTimer(rebootTimer_);
        if (serverTimer_) main_.cancelTimer(serverTimer_);
        screens_->endOutput();
        if (status != kExitDone && status != kExitUpToDate && !o_.logFile.empty())
            std::cerr << "kitectl: the log of this run is " << o_.logFile << std::endl;
        // Quitting goes through Kite's own rules: it waits for a result report still on its
        // way to the server ("terminate" follows its answer), for at most half a minute.
        if (delegate_->applicationShouldTerminate()) {
            main_.quit();
            return;
        }
        main_.startTimer(10, false, [this] { main_.quit(); });
    }

    // A phone on the bus (1: connected, 4: in download mode) or gone (3).
    void phoneReported(const std::string& location, int state) {
        if (location.empty()) return;
        if (state == 1 || state == 4) reported_.insert(location);
        if (state == 3) reported_.erase(location);
        if (waitingForServer_) serverAnswered();
    }

    // Reported phones that are neither listed nor turned away (a popup while listing) yet: each
    // waits for the server's answer about it.
    size_t phonesAwaitingTheServer() const {
        size_t waiting = 0;
        for (const auto& location : reported_)
            if (!listed_.count(location)) ++waiting;
        return waiting > listingPopups_ ? waiting - listingPopups_ : 0;
    }

    // --settle is the most to wait for the phones to be reported. A phone reported but not yet
    // listed is waiting for the server's answer about it (its support query): that answer is
    // waited for on its own time-out, and the listing ends as soon as every phone is answered.
    void settleOrWaitForTheServer() {
        if (phase_ != Phase::Listing) return;
        const auto waiting = phonesAwaitingTheServer();
        if (waiting == 0) {
            settled();
            return;
        }
        logf("%zu phone(s) reported, waiting for the server's answer about them (at most %.0f s)",
             waiting, kServerAnswerWait);
        waitingForServer_ = true;
        serverTimer_ = main_.startTimer(kServerAnswerWait, false, [this] {
            serverTimer_ = 0;
            if (!waitingForServer_) return;
            waitingForServer_ = false;
            logf("no answer from the server about %zu phone(s) within %.0f s",
                 phonesAwaitingTheServer(), kServerAnswerWait);
            if (listed_.empty() && !serverFailure_) serverFailure_ = kServerNoAnswer;
            settled();
        });
    }

    // A phone was listed or turned away while the listing waited for the server.
    void serverAnswered() {
        if (!waitingForServer_ || phonesAwaitingTheServer() > 0) return;
        waitingForServer_ = false;
        if (serverTimer_) main_.cancelTimer(serverTimer_);
        serverTimer_ = 0;
        main_.post([this] {
            if (phase_ == Phase::Listing) settled();
        });
    }

    void settled() {
        // A backup not yet put back was offered when its phone was listed, and taken: this run
        // is that restore (the command asked for can run once the data is back).
        if (offeredRestore_) {
            location_ = delegate_->state().runDevice().locationId;
            restoreOnly_ = true;
            phase_ = Phase::Running;
            stage_ = Stage::Restoring;
            screens_->say({{"event", "restoring"}, {"location", location_}},
                          "Putting the phone's backup back first; run kitectl " + o_.command +
                              " again once it is done.");
            if (restoredWhileListing_) restored();
            else if (!delegate_->state().isRepairing) runEnded(true);  // ended without success
            return;
        }
        // A phone named with --location must be one that is connected: anything else is a
        // mistake in the command, never a reason to act on another phone.
        if (!o_.location.empty() && !listed_.count(o_.location)) {
            std::string connected;
            for (const auto& [loc, entry] : listed_)
                connected += (connected.empty() ? "" : ", ") + loc;
            screens_->error("--location: no phone is connected at " +
                            cli_values::quotedValue(o_.location) + " (connected: " +
                            (connected.empty() ? "none" : connected) + ")");
            finish(kExitUsage);
            return;
        }
        if (!o_.location.empty())
            for (auto it = listed_.begin(); it != listed_.end();)
                it = it->first == o_.location ? std::next(it) : listed_.erase(it);
        if (o_.command == "devices") {
            // Each phone by the name the window's list shows (two phones of one model differ
            // by their number or the end of their IMEI).
            for (const auto& [loc, entry] : listed_) {
                const auto name = listedPhoneLine(entry, [this](const std::string& digits) {
                    return strings_.format("Kite_ImeiEnding", {digits});
                });
                screens_->say({{"event", "listed"}, {"name", name}, {"entry", entry}},
                              loc + "  " + name +
                                  (entry.value("ui_isEmDevice", false) ? "  (download mode)" : ""));
            }
            if (listed_.empty()) {
                noPhone();
                return;
            }
            if (o_.json)  // the last word of the JSON lines is the result, as for the others
                screens_->say({{"event", "result"},
                               {"result", "listed"},
                               {"phones", listed_.size()},
                               {"exit", kExitDone}},
                              "");
            finish(kExitDone);
            return;
        }
        if (o_.command == "check") {
            if (listed_.empty()) {
                noPhone();
                return;
            }
            for (const auto& [loc, entry] : listed_) toCheck_.push_back(loc);
            phase_ = Phase::Checking;
            checkNext();
            return;
        }
        if (o_.location.empty()) {
            if (listed_.size() != 1) {
                screens_->error(std::to_string(listed_.size()) +
                                " phones listed; choose one with --location");
                finish(listed_.empty() ? kExitNoPhone : kExitUsage);
                return;
            }
            location_ = listed_.begin()->first;
        } else {
            location_ = o_.location;  // listed: checked above
        }
        if (o_.command == "repair" && !repairAllowed()) {
            finish(kExitRefused);
            return;
        }
        if (o_.command == "repair" && o_.backupItems &&
            !listed_[location_].value("ui_isEmDevice", false)) {
            checkBackupItemsThenRepair();
            return;
        }
        startRun();
    }

    void startRun() {
        phase_ = Phase::Running;
        delegate_->chooseDevice(location_, o_.command == "upgrade");
        if (o_.command == "repair") delegate_->didClickStartRepairButton();
    }

    // --backup names only kinds of data this phone offers: an item it does not have is a
    // mistake in the command (status 2), found before anything is copied or erased, never a
    // copy that failed (which --continue-without-failed would let the erase go past).
    void checkBackupItemsThenRepair() {
        if (chooser_.joinable()) chooser_.join();
        chooser_ = std::thread([this] {
            const auto offered = runtime_->dock().availableBackupTypeList(location_);
            main_.post([this, offered] {
                if (phase_ != Phase::Listing) return;  // interrupted meanwhile
                const auto names = offeredNames(offered);
                std::string list;
                for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
                for (const auto& item : itemsList(*o_.backupItems)) {
                    if (std::find(names.begin(), names.end(), item.get<std::string>()) !=
                        names.end())
                        continue;
                    screens_->error("--backup: the phone at " + location_ + " has no " +
                                    cli_values::quotedValue(item.get<std::string>()) +
                                    " to back up (it offers: " +
                                    (list.empty() ? "nothing" : list) +
                                    "); nothing was copied or erased");
                    finish(kExitUsage);
                    return;
                }
                startRun();
            });
        });
    }

    // A repair erases the phone: it starts only with --allow-erase and, for a phone whose data
    // can be backed up, with a backup choice (--backup, --no-backup or a terminal to ask on).
    bool repairAllowed() {
        const bool downloadMode = listed_[location_].value("ui_isEmDevice", false);
        if (!o_.allowErase) {
            screens_->say({{"event", "result"}, {"result", "refused"}, {"exit", kExitRefused}},
                          "A repair erases everything on the phone; nothing was changed.");
            screens_->error("repair erases the phone: run it again with --allow-erase" +
                            std::string(downloadMode ? "" : " and --backup ITEMS or --no-backup"));
            return false;
        }
        if (!downloadMode && !o_.backupItems && !o_.noBackup && (!o_.interactive || o_.json)) {
            screens_->say({{"event", "result"}, {"result", "refused"}, {"exit", kExitRefused}},
                          "No backup choice; nothing was changed.");
            screens_->error(
                "choose what to back up before the repair erases the phone: "
                "--backup ITEMS or --no-backup");
            return false;
        }
        return true;
    }

    // No phone was listed within --settle: said as such (not a silent success). When the server
    // could not be asked about a phone that was connected, that is the cause, with the server's
    // host (status 7), not "no phone".
    void noPhone() {
        if (serverFailure_) {
            screens_->error("the firmware server " + runtime_->serverHost() + " " +
                            serverProblem(*serverFailure_) + " (code " +
                            std::to_string(*serverFailure_) +
                            "), so the connected phone could not be listed; the log has the "
                            "cause. Check the connection to the server and try again.");
            finish(kExitDownloadFailed);
            return;
        }
        char waited[32];
        std::snprintf(waited, sizeof waited, "%g", o_.settleSeconds);
        screens_->error(std::string("no phone is connected (waited ") + waited +
                        " s; a phone in use by another program, or not unlocked, is not listed)");
        finish(kExitNoPhone);
    }

    void checkNext() {
        if (toCheck_.empty()) {
            const int status = checkFailed_ ? kExitFailed : kExitDone;
            if (o_.json)
                screens_->say({{"event", "result"},
                               {"result", checkFailed_ ? "failed" : "checked"},
                               {"exit", status}},
                              "");
            finish(status);
            return;
        }
        location_ = toCheck_.front();
        toCheck_.erase(toCheck_.begin());
        checkEnded_ = false;
        // A phone in download mode has no software to compare: Kite offers it the repair.
        delegate_->chooseDevice(location_, !listed_[location_].value("ui_isEmDevice", false));
    }

    void onEvent(const nlohmann::json& e) {
        const auto event = jsonString(e, "event");
        if (event == "device") {
            const auto loc = jsonString(e["entry"], "ui_locationId");
            listed_[loc] = e["entry"];
            if (waitingForServer_) main_.post([this] { serverAnswered(); });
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
        if (event == "popup" && phase_ == Phase::Listing) {
            ++listingPopups_;  // a phone turned away (or a question about one)
            if (waitingForServer_) main_.post([this] { serverAnswered(); });
        }
        if (event == "popup" && jsonString(e, "id") == "popupCheckDeviceSupportFailWarning") {
            const auto args = e.value("arguments", nlohmann::json::array());
            if (!args.empty() && args[0].is_string()) {
                try {
                    serverFailure_ = std::stoi(args[0].get<std::string>());
                } catch (const std::exception&) {
                    serverFailure_ = -1;
                }
            }
        }
        if (event == "status") statusChanged(jsonString(e, "key"));
        if (phase_ == Phase::Checking && !checkEnded_ &&
            (event == "failed" || (event == "popup" && endsTheRun(jsonString(e, "id"))))) {
            // This phone's check failed; the next one is checked.
            checkEnded_ = true;
            checkFailed_ = true;
            screens_->say({{"event", "checked"}, {"location", location_}, {"status", "failed"}},
                          location_ + "  the check failed");
            main_.post([this] { checkNext(); });
            return;
        }
        if (phase_ == Phase::Running) {
            if (event == "failed") {
                if (!failureCode_) failureCode_ = e.value("code", -1);
                runEnded(true);
            }
            if (event == "ended") runEnded(false);
            if (event == "popup") {
                const auto id = jsonString(e, "id");
                if ((id == "popupRestoreIncomplete" || id == "popupRestoreDisconnected" ||
                     (id == "popupRestoreFailWarning" && stage_ == Stage::Restoring))) {
                    const auto args = e.value("arguments", nlohmann::json::array());
                    const std::string folder =
                        !args.empty() && args[0].is_string() ? args[0].get<std::string>() : "";
                    const std::string why =
                        id == "popupRestoreDisconnected" ? "the phone was disconnected"
                        : cancelRequested_ || stopAfterWrite_ ? "the restore was stopped"
                                                         : "not every file could be put back";
                    main_.post([this, why, folder] { restoreCutShort(why, folder); });
                    return;
                }
                if (e.value("declinedErase", false)) refused_ = true;
                if (id == "popupPhoneInUse") phoneInUse_ = true;
                if (endsTheRun(id) || e.value("declinedErase", false) ||
                    (id == "popupEmergencyRepairWarning" && e.value("answer", 1) != 0))
                    runEnded(true);
            }
            if (event == "rebooting" && o_.command == "repair") startRebootWait();
        }
        if (event == "view" && phase_ == Phase::Running) {
            const auto view = jsonString(e, "view");
            if (view == "google-account-notice")
                main_.post([this] { delegate_->didClickNextOnGoogleAccountNotice(); });
        }
        if (event == "backup-choice" && phase_ == Phase::Running) {
            if (o_.backupItems)
                main_.post([this] { delegate_->repairContinue(0, itemsList(*o_.backupItems)); });
            else if (o_.noBackup)
                main_.post([this] { delegate_->repairContinue(1); });
            else
                askBackupChoice();
        }
        if (event == "phone-back" && phase_ == Phase::Running && o_.command == "repair") {
            main_.post([this] {
                delegate_->didClickNextButtonOnWaitingDeviceRebootView();
                delegate_->didClickNextButtonOnAlmostDoneView();
            });
        }
    }

    // A repaired phone reboots; kitectl waits --reboot-wait seconds for it (Kite's own wait is
    // longer, for a window left open).
    void startRebootWait() {
        if (rebootTimer_) return;
        stage_ = Stage::Rebooting;
        rebootTimer_ = main_.startTimer(o_.rebootWait, false, [this] {
            rebootTimer_ = 0;
            if (phase_ != Phase::Running) return;
            notBack();
        });
    }

    // On a terminal without --backup or --no-backup: which of the offered kinds of data to
    // back up before the erase.
    void askBackupChoice() {
        if (chooser_.joinable()) chooser_.join();
        chooser_ = std::thread([this] {
            const auto offered = runtime_->dock().availableBackupTypeList(location_);
            main_.post([this, offered] {
                const auto names = offeredNames(offered);
                std::string list;
                for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
                screens_->say({},
                              "The repair erases everything on the phone. Data that can be "
                              "backed up first: " +
                                  (list.empty() ? "(none)" : list));
                for (;;) {
                    const auto line = screens_->ask(
                        "Back up which? (names separated by commas, \"all\", or \"none\"): ");
                    if (!line) {  // end of input: nothing is erased
                        refused_ = true;
                        delegate_->repairContinue(2);
                        runEnded(true);
                        return;
                    }
                    if (*line == "none") {
                        delegate_->repairContinue(1);
                        return;
                    }
                    nlohmann::json items =
                        *line == "all" ? nlohmann::json(names) : itemsList(*line);
                    bool known = !items.empty();
                    for (const auto& item : items)
                        known = known && std::find(names.begin(), names.end(),
                                                   item.get<std::string>()) != names.end();
                    if (known) {
                        delegate_->repairContinue(0, items);
                        return;
                    }
                }
            });
        });
    }

    // The server plugin's code of a failed query, in words.
    static std::string serverProblem(int code) {
        switch (code) {
            case -5:
            case -6:
                return "could not be reached or refused the connection (no route, no answer, or "
                       "its certificate was not trusted)";
            case -4:
                return "answered with an error";
            case -3:
            case -2:
                return "sent an answer that could not be used";
            case kServerNoAnswer:
                return "did not answer in time";
            default:
                return "could not answer the query";
        }
    }

    static bool endsTheRun(const std::string& popup) {
        for (const char* id :
             {"popupNotEnoughDiskSpace", "popupNotEnoughBattery",
              "popupNoInternetConnectionWarning", "popupDeviceNotConnectedWarning",
              "popupNotEnoughDeviceSpace", "popupBackupFailWarning", "popupRestoreFailWarning",
              "popupDeviceDisconnectedWarningUpgrade", "popupDeviceDisconnectedWarningRepair",
              "popupDeviceDisconnectedNormal", "popupPhoneInUse"})
            if (popup == id) return true;
        return false;
    }

    // The offered restore put every file back.
    void restored() {
        screens_->say(
            {{"event", "result"}, {"result", "restored"}, {"location", location_}, {"exit", kExitDone}},
            "The phone's data is restored from its backup.");
        screens_->endOutput();
        main_.post([this] { finish(kExitDone); });
    }

    void statusChanged(const std::string& key) {
        if (phase_ == Phase::Listing) {
            // A backup not yet put back, offered when its phone was listed and taken.
            if (key == "Kite_StatusRestoring") offeredRestore_ = true;
            if (key == "Kite_StatusRestoreSuccessful" && offeredRestore_)
                restoredWhileListing_ = true;
        }
        if (key == "Kite_StatusBackingUp") stage_ = Stage::BackingUp;
        if (key == "Kite_StatusDownloadingUpdate" || key == "Kite_StatusDownloadingRepair")
            stage_ = Stage::Downloading;
        if (key == "Kite_StatusUpgrading" || key == "Kite_StatusRepairing")
            stage_ = Stage::Installing;
        if (key == "Kite_StatusRestoring") {
            stage_ = Stage::Restoring;
            // Interrupted while the phone was written: its data is not put back now (the backup
            // stays for the next run).
            if (phase_ == Phase::Running && stopAfterWrite_ && !restoreOnly_)
                main_.post([this] { delegate_->didClickCancelButton(); });
        }
        if (key == "Kite_StatusRepairSuccessful" || key == "Kite_StatusRestoreSuccessful" ||
            key == "Kite_StatusUpdateSuccessful" ||
            (key == "Kite_StatusUpToDate" && phase_ == Phase::Running))
            succeeded_ = true;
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
                checkEnded_ = true;
                main_.post([this] { checkNext(); });
            }
            return;
        }
        if (phase_ != Phase::Running) return;
        if (restoreOnly_) {
            if (key == "Kite_StatusRestoreSuccessful") restored();
            return;
        }
        if (o_.command == "upgrade") {
            if (key == "Kite_StatusUpToDate") {
                screens_->say(
                    {{"event", "result"}, {"result", "up-to-date"}, {"exit", kExitUpToDate}},
                    "The phone is up to date.");
                screens_->endOutput();
                main_.post([this] { finish(kExitUpToDate); });
            } else if (key == "Kite_StatusUpgradeAvailable") {
                main_.post([this] { delegate_->didClickStartUpdateButton(); });
            } else if (key == "Kite_StatusReadyToRepair") {
                screens_->say(
                    {{"event", "result"}, {"result", "needs-repair"}, {"exit", kExitFailed}},
                    "The phone's last upgrade failed: repair it (kitectl repair).");
                screens_->endOutput();
                main_.post([this] { finish(kExitFailed); });
            } else if (key == "Kite_StatusUpdateSuccessful") {
                flashed();
            }
        } else if (key == "Kite_StatusRepairSuccessful" || key == "Kite_StatusRestoreSuccessful") {
            const auto run = delegate_->state().runDevice();
            screens_->say({{"event", "result"},
                           {"result", "repaired"},
                           {"location", location_},
                           {"version", run.version},
                           {"exit", kExitDone}},
                          "Repaired: " + run.model + " now runs " + run.version + ".");
            screens_->endOutput();
            // Repaired, and every file is back (a restore cut short ends in restoreCutShort):
            // an interrupt that came too late to stop anything changes nothing of that.
            main_.post([this] { finish(kExitDone); });
        }
    }

    // Flashed: the phone reboots; its version is read once it is back.
    void flashed() {
        phase_ = Phase::Flashed;
        stage_ = Stage::Rebooting;
        exit_ = kExitFlashedNotBack;
        expected_ = delegate_->state().runDevice().latestVersion;
        // Kite's success view (shown after the success status, so read once the step is done):
        // what was done and what the phone does now; kitectl itself waits for the phone (the
        // view's "next" is the window's).
        main_.post([this] {
            nlohmann::json flashedEvent = {
                {"event", "flashed"}, {"location", location_}, {"version", expected_}};
            std::string text;
            if (const auto& shown = screens_->lastResult();
                shown && shown->outcome == RunOutcome::Succeeded) {
                auto view = screens_->resultView(*shown);
                text = view.value("title", "") + "\n  " + view.value("what", "") + "\n  " +
                       view.value("phone", "") + "\n";
                view.erase("next");
                view.erase("actions");
                flashedEvent.update(view);
            }
            screens_->say(flashedEvent,
                          text + "Flashed " + expected_ +
                              "; waiting for the phone to come back (at most " +
                              std::to_string(static_cast<int>(o_.rebootWait)) + " s).");
        });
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
            notBack();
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
                if (updated) {
                    sayResult("upgraded", kExitDone,
                              ownView("Upgraded: the phone reports " + version + "."),
                              {{"version", version}});
                } else {
                    sayResult("old-version", kExitFlashedOldVersion,
                              ownView("The phone came back with its old software",
                                      "The flash succeeded, but the phone reports " + version +
                                          ", not " + expected_ + ".",
                                      "The phone starts with the software it reports; its data "
                                      "stays on it.",
                                      "Keep the phone connected and try the upgrade again.",
                                      {{{"action", "try-again"}, {"label", "Try again"}}}),
                              {{"version", version}});
                }
                finish(updated ? kExitDone : kExitFlashedOldVersion);
            });
        });
    }

    void joinReader() {
        if (reader_.joinable()) reader_.join();
        if (chooser_.joinable()) chooser_.join();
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
    Stage stage_ = Stage::None;
    int exit_ = kExitFailed;
    std::optional<int> failureCode_;
    std::optional<int> serverFailure_;  // a phone's support query failed at the server
    // The most to wait for the server's answer about the reported phones (Kite's support query
    // waits 30 s).
    static constexpr double kServerAnswerWait = 35;
    static constexpr int kServerNoAnswer = -1000;
    std::set<std::string> reported_;  // phones on the bus, from the connection service
    size_t listingPopups_ = 0;
    bool waitingForServer_ = false;
    MainThread::TimerId serverTimer_ = 0;
    NotificationCenter::ObserverId reports_ = 0;
    bool cancelRequested_ = false, refused_ = false, endPosted_ = false, definite_ = false;
    bool phoneInUse_ = false;  // another program holds the phone: refused
    bool succeeded_ = false;
    bool stopAfterWrite_ = false;  // interrupted while the phone was written: stop after it
    bool restoreOnly_ = false;  // the run is a restore offered at the start
    bool offeredRestore_ = false, restoredWhileListing_ = false;
    bool checkEnded_ = false, checkFailed_ = false;
    int interrupts_ = 0;
    std::thread reader_, chooser_;
    MainThread::TimerId waitTicker_ = 0, rebootTimer_ = 0;
};

}  // namespace

const char* exitStatusText() {
    return R"(exit status:
   0  upgraded or repaired, back with the new version (devices, check: done)
   1  failed otherwise (a check failed, a popup ended the run)
   2  usage error (also: an empty or non-UTF-8 value, a number out of range, a
      --location where no phone is connected, a --backup item the phone does not offer)
   3  written, but the phone was not back within --reboot-wait
   4  written, but the phone came back with the old version
   5  no phone
   6  upgrade: the phone is up to date
   7  the firmware download failed, or the server could not be asked (unreachable,
      an error, an unusable answer)
   8  preparing the firmware failed (decrypting, unpacking, flash set-up)
   9  the phone did not switch to download mode
  10  writing the firmware failed
  11  cancelled before the phone was written (Ctrl-C, SIGTERM, SIGHUP)
  12  refused: stopped before erasing (no --allow-erase, no backup choice, an erase declined)
  13  repaired, but putting the phone's data back stopped early: the backup is kept
      (kitectl devices --restore puts the rest back)
)";
}

int runKitectl(const KitectlOptions& options) {
    Kitectl command(options);
    return command.run();
}

}  // namespace brx::kite::cli
