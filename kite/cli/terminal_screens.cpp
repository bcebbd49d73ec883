/*
 * Implements KiteScreens for a terminal. Each call from Kite's flow becomes an event object passed
 * to emit, which prints it as a JSON line with --json and always hands it to the onEvent callback;
 * in text mode the same calls print status words, a progress bar and popup texts on standard
 * output, and errors go to standard error. Popup answers come from one order of checks: safeOnly_,
 * then preset answers, then the erase and partial-backup guards, then a prompt, --allow-erase and
 * --yes. Once endOutput sets ended_, standard output gets only the terminate line, while the
 * callback still receives the events. barShown_ marks a bar line that has not been finished, so
 * any other output first ends it with a newline.
 */
#include "kite/cli/terminal_screens.h"

#include <unistd.h>

#include <iostream>

#include "platform/log.h"
#include "platform/safe_text.h"

namespace brx::kite::cli {
namespace {

// These names are the "view" field of the JSON events; the switches below map the other enums the
// same way.
const char* viewName(ScreenView view) {
    switch (view) {
        case ScreenView::ReadyToStartUpdate:
            return "ready-to-update";
        case ScreenView::Update:
            return "update";
        case ScreenView::ReadyToStartRepair:
            return "ready-to-repair";
        case ScreenView::Repair:
            return "repair";
        case ScreenView::GoogleAccountNotice:
            return "google-account-notice";
        case ScreenView::GoogleAccountGuideline:
            return "google-account-guideline";
        case ScreenView::WaitingDeviceReboot:
            return "waiting-for-reboot";
        case ScreenView::AlmostDone:
            return "almost-done";
    }
    // Reached only for a value outside the named cases.
    return "";
}

const char* outcomeName(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::Succeeded:
            return "succeeded";
        case RunOutcome::Failed:
            return "failed";
        case RunOutcome::Cancelled:
            return "cancelled";
    }
    return "";
}

const char* stepName(RunStep step) {
    switch (step) {
        case RunStep::Download:
            return "download";
        case RunStep::Prepare:
            return "prepare";
        case RunStep::Switch:
            return "switch";
        case RunStep::Write:
            return "write";
        case RunStep::Restart:
            return "restart";
        // None has no name; resultView checks for it and leaves "step" out.
        case RunStep::None:
            break;
    }
    return "";
}

const char* actionName(RunAction action) {
    switch (action) {
        case RunAction::TryAgain:
            return "try-again";
        case RunAction::Recover:
            return "recover";
        case RunAction::Close:
            return "close";
    }
    return "";
}

std::string bar(double percent, int width = 40) {
    // Rounds to the nearest cell. For example, 33 % of 40 cells is 13.2 + 0.5, which truncates to
    // 13 '#' followed by 27 '.'.
    const int filled = static_cast<int>(percent / 100.0 * width + 0.5);
    std::string s = "[";
    for (int i = 0; i < width; ++i) s += i < filled ? '#' : '.';
    char tail[16];
    std::snprintf(tail, sizeof tail, "] %3.0f%%", percent);
    return s + tail;
}

}  // namespace

std::string TerminalScreens::words(const std::string& key) const {
    // With no strings the key itself is the text, so output stays readable in tests and in
    // fallbacks.
    return options_.strings ? options_.strings->text(key) : key;
}

TerminalScreens::TerminalScreens(Options options,
                                 std::function<void(const nlohmann::json&)> onEvent)
    : options_(options), onEvent_(std::move(onEvent)) {}

void TerminalScreens::emit(const nlohmann::json& event) {
    // After endOutput only the terminate event still reaches standard output; the callback gets
    // every event either way.
    if (options_.json && (!ended_ || event.value("event", "") == "terminate")) {
        std::cout << jsonLine(event) << std::endl;
    }
    if (onEvent_) onEvent_(event);
}

void TerminalScreens::endProgressLine() {
    // The bar is only drawn in text mode, so only a shown, unfinished bar line gets the newline;
    // the flag is cleared in every case.
    if (barShown_ && !options_.json && !ended_) std::cout << std::endl;
    barShown_ = false;
}

void TerminalScreens::error(const std::string& text) {
    logf("kitectl: %s", text.c_str());
    // Unlike say, this does not check ended_. In JSON mode the error also becomes a JSON line, and
    // standard error always gets the text.
    if (options_.json) {
        std::cout << jsonLine({{"event", "error"}, {"text", text}}) << std::endl;
    } else {
        endProgressLine();
        // Flushing first keeps earlier standard output ahead of the error when both streams share
        // a terminal.
        std::cout.flush();
    }
    std::cerr << "kitectl: " << safeText(text) << std::endl;
}

std::optional<std::string> TerminalScreens::ask(const std::string& question) {
    endProgressLine();
    std::cout << safeText(question) << std::flush;
    std::string line;
    // At end of input the prompt line is closed with a newline so the next output starts on its
    // own line.
    if (!std::getline(std::cin, line)) {
        std::cout << std::endl;
        return std::nullopt;
    }
    logf("asked \"%s\": answered \"%s\"", question.c_str(), line.c_str());
    return line;
}

void TerminalScreens::say(const nlohmann::json& event, const std::string& text) {
    // The log gets the line even after endOutput. In JSON mode, an event that is not an object
    // prints nothing.
    logf("%s", text.c_str());
    if (ended_) return;
    if (options_.json) {
        if (event.is_object()) std::cout << jsonLine(event) << std::endl;
    } else {
        endProgressLine();
        std::cout << safeText(text) << std::endl;
    }
}

bool TerminalScreens::addDeviceItem(const nlohmann::json& entry) {
    emit({{"event", "device"}, {"entry", entry}});
    // Always accepts the entry.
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
    // The screen is sent as its integer value, not as a name.
    emit({{"event", "screen"}, {"screen", static_cast<int>(screen)}});
}
void TerminalScreens::showView(ScreenView view, const std::string& name) {
    emit({{"event", "view"}, {"view", viewName(view)}, {"name", name}});
}
void TerminalScreens::updateTextForGoogleAccountNotice(const std::string& version) {
    emit({{"event", "google-account-notice"}, {"version", version}});
    if (!options_.json) {
        endProgressLine();
        std::cout << "Android " << version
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
    // The event carries both the key and its words.
    nlohmann::json e = {{"event", "status"}, {"key", key}, {"text", words(key)}};
    logf("status %s", key.c_str());
    // Resetting lastTenth_ makes the next progress value print its 10 % line again, even if it
    // falls in the same step as before the status.
    lastTenth_ = -1;
    if (!options_.json && !ended_) {
        endProgressLine();
        std::cout << words(key) << std::endl;
    }
    emit(e);
}
void TerminalScreens::setProgressValue(double percent) {
    // A repeated value reaches neither the output nor the callback. lastPercent_ starts at -1, so
    // the first value always passes.
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    if (ended_) {
        if (onEvent_) onEvent_({{"event", "progress"}, {"value", percent}});
        return;
    }
    // emit already calls onEvent_, so returning here keeps the callback from getting the value
    // twice.
    if (options_.json) {
        emit({{"event", "progress"}, {"value", percent}});
        return;
    }
    if (options_.redrawBar) {
        // The carriage return redraws the bar on the same line; barShown_ makes the next text line
        // end it first.
        std::cout << "\r" << bar(percent) << std::flush;
        barShown_ = true;
    } else if (const int tenth = static_cast<int>(percent / 10); tenth != lastTenth_) {
        // Not a terminal: a line per 10 %, never a carriage return.
        lastTenth_ = tenth;
        // The tenth is truncated, so 57.9 prints a bar drawn at 50 %, and a new line appears only
        // when the value crosses into another 10 % step.
        std::cout << bar(tenth * 10.0) << std::endl;
    }
    if (onEvent_) onEvent_({{"event", "progress"}, {"value", percent}});
}
void TerminalScreens::setFinishButtonEnable(bool enabled) {
    // Only enabling is reported; disabling emits nothing.
    if (enabled) emit({{"event", "finished"}});
}
void TerminalScreens::downloadCanceledUIUpdate() {
    emit({{"event", "ended"}});
}
void TerminalScreens::flowFailed(int code, const std::string& name) {
    logf("flow failed: %s (%d)", name.c_str(), code);
    if (!options_.json) {
        endProgressLine();
        std::cout.flush();
        // In JSON mode nothing goes to standard error here, only the "failed" event. An empty name
        // reads "unexpected error".
        std::cerr << "Failed: " << (name.empty() ? "unexpected error" : safeText(name)) << " (" << code << ")"
                  << std::endl;
    }
    emit({{"event", "failed"}, {"code", code}, {"name", name}});
}

void TerminalScreens::showResult(const RunResult& result) {
    logf("result view: %s", result.titleKey.c_str());
    // Stored, not printed: the command reads it back through lastResult and resultView.
    lastResult_ = result;
    if (onEvent_) onEvent_({{"event", "run-result"}, {"outcome", outcomeName(result.outcome)}});
}

nlohmann::json TerminalScreens::resultView(const RunResult& r) const {
    nlohmann::json view = {{"outcome", outcomeName(r.outcome)},
                           {"title", words(r.titleKey)},
                           {"what", words(r.whatKey)},
                           {"phone", words(r.phoneKey)},
                           {"next", words(r.nextKey)},
                           {"actions", nlohmann::json::array()}};
    if (r.step != RunStep::None) {
        view["step"] = stepName(r.step);
        // As the window says it: the step that failed comes first.
        if (r.outcome == RunOutcome::Failed) {
            const auto stepWords = words(runStepKey(r.step));
            // Without strings the words are the raw keys, so the prefix reads
            // "Kite_ResultFailedStep" followed by the step's key.
            view["what"] = (options_.strings
                                ? options_.strings->format("Kite_ResultFailedStep", {stepWords})
                                : "Kite_ResultFailedStep " + stepWords) +
                           " " + view["what"].get<std::string>();
        }
    }
    // A negative code means none, and the field is left out.
    if (r.code >= 0) view["code"] = r.code;
    for (const auto action : r.actions)
        view["actions"].push_back(
            {{"action", actionName(action)}, {"label", words(runActionKey(action))}});
    return view;
}

std::string TerminalScreens::resultText(const nlohmann::json& view) {
    std::string text = view.value("title", "");
    for (const char* part : {"what", "phone", "next"})
        if (const auto line = view.value(part, ""); !line.empty()) text += "\n  " + line;
    // resultView never adds a "command" field, so only actions given one by a caller show here.
    if (view.contains("actions") && view["actions"].is_array())
        for (const auto& action : view["actions"])
            if (action.contains("command"))
                text += "\n  " + action.value("label", "") + ": " +
                        action.value("command", "");
    return text;
}

int TerminalScreens::popup(const Popup& p) {
    // Without strings the popup's own title, text and buttons are used as they are.
    const auto texts = options_.strings ? options_.strings->popupTexts(p)
                                        : KiteStrings::PopupTexts{p.title, p.text, p.buttons};
    const int safe = p.safeAnswer;
    // A safe answer of 1 makes the other answer 0; any other safe answer makes it 1.
    const int other = safe == 1 ? 0 : 1;
    const bool twoButtons = texts.buttons.size() > 1;
    int answer = safe;
    bool declinedErase = false;
    const auto preset = options_.presetAnswers.find(p.id);
    // The first matching branch decides. A cancel's safeOnly_ outranks even a preset answer.
    if (safeOnly_) {
        answer = safe;
    } else if (preset != options_.presetAnswers.end()) {
        answer = preset->second;
    } else if (!twoButtons) {
        // A single-button popup is always answered 1, whatever its safe answer.
        answer = 1;
    } else if (p.destructive && !options_.allowErase) {
        // Erasing or deleting needs its own go-ahead; nothing else gives it.
        answer = safe;
        declinedErase = true;
    } else if ((p.id == "popupBackupIncomplete" || p.id == "popupContinueWithoutCategories") &&
               (!options_.continueWithoutFailed || p.nothingBackedUp) &&
               !(options_.interactive && !options_.yes && !options_.json)) {
        // --continue-without-failed goes on past copies that failed, never past a backup that
        // did not start or copied nothing.
        // A partial backup is never taken as the go-ahead: that needs its own flag.
        answer = safe;
        // Reaches here only when no prompt will be shown. The popup is answered safely unless
        // --continue-without-failed was given and something was copied; at a prompt the user
        // decides instead.
        declinedErase = true;
    } else if (options_.interactive && !options_.yes && !options_.json) {
        // -1 marks "ask the user"; it is replaced before the answer is logged or returned.
        answer = -1;  // asked below
    } else if (p.destructive) {
        // A destructive popup reaches here only with --allow-erase, since the earlier branch
        // catches it without the flag.
        answer = other;  // --allow-erase given
    } else if (options_.yes) {
        // With none of these branches taken, the answer stays the safe one it started as.
        answer = 1;  // the default button
    }
    // The popup is shown even when its answer is preset, so the run's output records what was
    // decided.
    if (!options_.json && !ended_) {
        endProgressLine();
        std::cout << "== " << safeText(texts.title) << " ==\n" << safeText(texts.text) << std::endl;
    }
    if (answer == -1) {
        // The safe answer stands if the input ends. Any line other than "1" or "0" asks again;
        // buttons[0] is option 1 and buttons[1] is option 0.
        answer = safe;
        for (;;) {
            const auto line = ask("[1] " + texts.buttons[0] + "  [0] " + texts.buttons[1] + " ? ");
            if (!line) break;  // end of input: the safe answer
            if (*line == "1" || *line == "0") {
                answer = *line == "1" ? 1 : 0;
                break;
            }
        }
    }
    logf("popup %s answered %d%s", p.id.c_str(), answer,
         declinedErase ? " (erasing not allowed: --allow-erase)" : "");
    // The event keeps the popup's own title and buttons beside the localised text.
    emit({{"event", "popup"},
          {"id", p.id},
          {"title", p.title},
          {"text", texts.text},
          {"buttons", p.buttons},
          {"arguments", p.textArguments},
          {"answer", answer},
          {"safeAnswer", safe},
          {"destructive", p.destructive},
          {"declinedErase", declinedErase}});
    return answer;
}

void TerminalScreens::terminate() {
    // emit prints this event even after endOutput, so a JSON reader always sees the end of the
    // run.
    emit({{"event", "terminate"}});
}

}  // namespace brx::kite::cli
