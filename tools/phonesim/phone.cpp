/*
 * Runs a simulated phone's presence on the host as a state machine and answers AT command lines on
 * its modem port. plug and leaveInstaller decide whether the phone appears as an installer volume,
 * in download mode, or as a normal or locked modem, and appear attaches it to the host. Every
 * departure goes through leaveBus, which bumps epoch_ so that a callback scheduled earlier can
 * tell it is stale. AtProtocol handles each line read from the port, taking its answer from a
 * scripted rule, from the mode-change fault for "AT+VELA?", or from the queued faults, in that
 * order. Answers are sent through the port with the chosen delays.
 */
#include "tools/phonesim/phone.h"

#include <cctype>

#include "platform/log.h"
#include "tools/phonesim/at_responder.h"

namespace brx::phonesim {

const char* stateName(PhoneState state) {
    switch (state) {
        case PhoneState::Unplugged:
            return "unplugged";
        case PhoneState::Normal:
            return "normal";
        case PhoneState::Locked:
            return "locked";
        case PhoneState::Switching:
            return "switching";
        case PhoneState::Download:
            return "download";
        case PhoneState::Rebooting:
            return "rebooting";
        case PhoneState::Installer:
            return "installer";
        case PhoneState::Starting:
            return "starting";
    }
    // Reached only for a value outside the listed states.
    return "?";
}

Phone::Phone(PhoneConfig config, int index, PhoneHost& host)
    : config_(std::move(config)),
      index_(index),
      host_(host),
      protocol_(std::make_unique<AtProtocol>()) {
    cdShown_ = cdMounted_ = config_.cdrom;
    for (const auto& rule : config_.atRules) atScript_.add(rule);
    bootsToDownload_ = config_.startInDownload;
}

Phone::~Phone() = default;

std::string Phone::ttyName() const {
    // The download-mode port is always there; normal mode may come without a modem port; the
    // installer shows none.
    if (state_ == PhoneState::Installer) return {};
    // Example: a phone with index 2 and no modem port shows "ttyACM2" only while in download mode.
    return config_.hasTty || state_ == PhoneState::Download ? "ttyACM" + std::to_string(index_)
                                                            : std::string();
}

int Phone::productId() const {
    if (state_ == PhoneState::Installer) return config_.cdProductId;
    // Every other state, Unplugged included, reports the normal product id.
    return state_ == PhoneState::Download ? config_.downloadProductId : config_.productId;
}

bool Phone::plug(std::string& error) {
    if (state_ != PhoneState::Unplugged) {
        // The transitional states are named so the caller learns the phone is busy and not already
        // present.
        error = state_ == PhoneState::Switching || state_ == PhoneState::Rebooting ||
                        state_ == PhoneState::Starting
                    ? std::string("the phone is ") + stateName(state_)
                    : "already plugged";
        return false;
    }
    // An installer phone shows its volume first on every plug (unless it is in download mode).
    bootsToInstaller_ = config_.startInInstaller && !bootsToDownload_;
    return appear(error);
}

bool Phone::unplug(std::string& error) {
    if (state_ == PhoneState::Unplugged) {
        error = "not plugged";
        return false;
    }
    leaveBus();
    state_ = PhoneState::Unplugged;
    return true;
}

// The setting is kept in the config so the next appear honours it. The state changes at once only
// when the phone is Normal or Locked, and the call never fails.
bool Phone::lock(bool locked, std::string&) {
    config_.locked = locked;
    if (state_ == PhoneState::Normal || state_ == PhoneState::Locked)
        state_ = locked ? PhoneState::Locked : PhoneState::Normal;
    return true;
}

bool Phone::appear(std::string& error) {
    if (bootsToInstaller_) {
        state_ = PhoneState::Installer;
        setCd(true);
        // The installer path opens no modem port, so a failure only has to reset the state.
        if (!host_.attach(*this)) {
            state_ = PhoneState::Unplugged;
            error = "cannot write the device tree";
            return false;
        }
        return true;
    }
    const bool download = bootsToDownload_;
    if ((download || config_.hasTty) && !port_.open()) {
        state_ = PhoneState::Unplugged;
        error = "no pseudo-terminal";
        return false;
    }
    state_ = download ? PhoneState::Download
                      : (config_.locked ? PhoneState::Locked : PhoneState::Normal);
    // On failure the port opened just above is closed again. The download service starts only once
    // the attach has succeeded.
    if (!host_.attach(*this)) {
        port_.close();
        state_ = PhoneState::Unplugged;
        error = "cannot write the device tree";
        return false;
    }
    if (download) startDownloadService();
    return true;
}

bool Phone::leaveInstaller(std::string& error) {
    if (state_ != PhoneState::Installer) {
        error = "not in installer mode";
        return false;
    }
    leaveBus();
    setCd(false);
    state_ = PhoneState::Starting;
    bootsToInstaller_ = false;
    // The epoch is read after leaveBus has bumped it. An unplug and a new plug during the delay
    // bump it again, so the delayed appear is dropped.
    const unsigned epoch = epoch_;
    host_.after(config_.installerEjectDelayMs, [this, epoch] {
        if (epoch != epoch_ || state_ != PhoneState::Starting) return;
        std::string failure;
        if (!appear(failure))
            logf("phonesim: %s cannot come back as a modem: %s", config_.id.c_str(),
                 failure.c_str());
    });
    return true;
}

void Phone::leaveBus() {
    ++epoch_;
    stopDownloadService();
    // Bumping epoch_ first voids every pending callback that compares it; detach happens only if
    // the phone is on the bus.
    if (onBus()) host_.detach(*this);
    port_.close();
}

void Phone::clearFaults() {
    faults_.clear();
    config_.modeChangeFault = ModeChangeFault::None;
    config_.flashFault = {};
    downloadSettingsChanged();
}

// Returns a copy taken before the count is lowered, so a fault with count 2 is handed out twice
// and then removed.
std::optional<Fault> Phone::takeFault() {
    if (faults_.empty()) return std::nullopt;
    Fault fault = faults_.front();
    if (--faults_.front().count <= 0) faults_.pop_front();
    return fault;
}

void Phone::onReadable() {
    if (!port_.isOpen()) return;
    for (const auto& line : port_.readLines()) {
        // Once the port has closed while a line was being handled, the remaining lines are
        // dropped.
        if (!port_.isOpen()) break;
        protocol_->onLine(*this, port_, line);
    }
}

namespace {

const Bytes kGarbled{0x01, 0xFF, 'g', 'a', 'r', 'b', 'a', 'g', 'e', 0x00, '\r', '\n'};

// The phone is unplugged `delayMs` after what the port has queued so far.
void scheduleUnplug(Phone& phone, ModemPort& port, int delayMs) {
    port.schedule(
        [&phone] {
            std::string error;
            phone.unplug(error);
        },
        delayMs);
}

// A scripted answer (after the echo, which the caller has sent).
void sendScripted(Phone& phone, ModemPort& port, AtAction action, const std::string& answer,
                  int delay) {
    switch (action) {
        case AtAction::Answer:
            port.send(answer, delay);
            break;
        case AtAction::Ok:
            port.send("\r\nOK\r\n", delay);
            break;
        case AtAction::Error:
            port.send("\r\nERROR\r\n", delay);
            break;
        case AtAction::None:
        case AtAction::Silent:
        case AtAction::Unplug:
            break;
        case AtAction::Garbled:
            port.send(kGarbled, delay);
            break;
        // The answer goes out first, then the phone unplugs 30 ms after it.
        case AtAction::Hangup:
            port.send(answer, delay);
            scheduleUnplug(phone, port, 30);
            break;
    }
}

}  // namespace

void AtProtocol::onLine(Phone& phone, ModemPort& port, const std::string& line) {
    // Uppercasing and trimming trailing spaces make "ate0 " match "ATE0". The echo still uses the
    // line as typed.
    std::string command;
    for (char c : line)
        command.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    while (!command.empty() && command.back() == ' ') command.pop_back();
    // Echo changes before the script is consulted, so this line is already echoed under the new
    // setting.
    if (command == "ATE0") phone.config().echo = false;
    if (command == "ATE1") phone.config().echo = true;
    const auto rule = phone.atScript().take(command);
    const AtAction action = rule ? rule->action : AtAction::Answer;
    // A rule with a negative delay falls back to the configured answer delay.
    const int delay = rule && rule->delayMs >= 0 ? rule->delayMs : phone.config().answerDelayMs;
    std::string answer = atAnswer(phone.config(), phone.state() == PhoneState::Locked, command);
    // Only a Normal phone switches; a Locked one answers as usual. Refuse and Error replace the
    // answer, which still goes through the rule or fault handling below.
    if (command == "AT+VELA?" && phone.state() == PhoneState::Normal &&
        (action == AtAction::Answer || action == AtAction::Hangup)) {
        switch (phone.config().modeChangeFault) {
            case ModeChangeFault::None:
                // A phone that switches drops its modem port without a word (not even the echo).
                port.schedule(
                    [&phone] {
                        std::string error;
                        phone.switchToDownload(error);
                    },
                    delay);
                return;
            case ModeChangeFault::Refuse:
                answer = "\r\nOK\r\n";
                break;
            case ModeChangeFault::Error:
                answer = "\r\nERROR\r\n";
                break;
        }
    }
    // A silent rule sends nothing, not even the echo.
    if (action == AtAction::Silent) return;
    if (action == AtAction::Unplug) {
        // Gone before a byte of the echo leaves: the host reads nothing more on this port.
        scheduleUnplug(phone, port, rule->delayMs >= 0 ? rule->delayMs : 0);
        return;
    }
    const std::string echo = phone.config().echo ? line + "\r" : std::string();
    if (!echo.empty()) port.send(echo);
    // A scripted line never consumes a queued fault.
    if (rule) {
        sendScripted(phone, port, action, answer, delay);
        return;
    }

    auto fault = phone.takeFault();
    if (!fault) {
        port.send(answer, delay);
        return;
    }
    switch (fault->kind) {
        // A silent fault still lets the echo out, but no answer follows it.
        case FaultKind::Silent:
            break;
        case FaultKind::Garbage:
            port.send(kGarbled, delay);
            break;
        case FaultKind::Stray:
            port.send(Bytes{0x7F, 0x01, 0x02, 0x7E}, delay);
            port.send(answer, 50);
            break;
        case FaultKind::Split: {
            // A 10-byte answer goes out as 3, 3 and 4 bytes, the later pieces 150 ms apart.
            const size_t third = answer.size() / 3;
            port.send(answer.substr(0, third), delay);
            port.send(answer.substr(third, third), 150);
            port.send(answer.substr(2 * third), 150);
            break;
        }
        case FaultKind::Slow:
            // The fault's value replaces the usual delay.
            port.send(answer, fault->value);
            break;
        case FaultKind::Vanish: {
            // Half of the answer goes out, then the phone unplugs 30 ms later.
            port.send(answer.substr(0, answer.size() / 2), delay);
            port.schedule(
                [&phone] {
                    std::string error;
                    phone.unplug(error);
                },
                30);
            break;
        }
    }
}

}  // namespace brx::phonesim
