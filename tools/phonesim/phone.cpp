#include "tools/phonesim/phone.h"

#include <cctype>

#include "tools/phonesim/at_responder.h"

namespace brx::phonesim {

std::optional<FaultKind> faultKindFromName(const std::string& name) {
    if (name == "silent") return FaultKind::Silent;
    if (name == "garbage") return FaultKind::Garbage;
    if (name == "stray") return FaultKind::Stray;
    if (name == "split") return FaultKind::Split;
    if (name == "slow") return FaultKind::Slow;
    if (name == "vanish") return FaultKind::Vanish;
    return std::nullopt;
}

const char* stateName(PhoneState state) {
    switch (state) {
        case PhoneState::Unplugged:
            return "unplugged";
        case PhoneState::Normal:
            return "normal";
        case PhoneState::Locked:
            return "locked";
    }
    return "?";
}

Phone::Phone(PhoneConfig config, int index, PhoneHost& host)
    : config_(std::move(config)),
      index_(index),
      host_(host),
      protocol_(std::make_unique<AtProtocol>()) {
    cdShown_ = cdMounted_ = config_.cdrom;
}

Phone::~Phone() = default;

std::string Phone::ttyName() const {
    return config_.hasTty ? "ttyACM" + std::to_string(index_) : std::string();
}

int Phone::productId() const {
    return config_.productId;
}

bool Phone::plug(std::string& error) {
    if (state_ != PhoneState::Unplugged) {
        error = "already plugged";
        return false;
    }
    if (config_.hasTty && !port_.open()) {
        error = "no pseudo-terminal";
        return false;
    }
    state_ = config_.locked ? PhoneState::Locked : PhoneState::Normal;
    if (!host_.attach(*this)) {
        port_.close();
        state_ = PhoneState::Unplugged;
        error = "cannot write the device tree";
        return false;
    }
    return true;
}

bool Phone::unplug(std::string& error) {
    if (state_ == PhoneState::Unplugged) {
        error = "not plugged";
        return false;
    }
    host_.detach(*this);
    port_.close();
    state_ = PhoneState::Unplugged;
    return true;
}

bool Phone::lock(bool locked, std::string&) {
    config_.locked = locked;
    if (state_ != PhoneState::Unplugged) state_ = locked ? PhoneState::Locked : PhoneState::Normal;
    return true;
}

std::optional<Fault> Phone::takeFault() {
    if (faults_.empty()) return std::nullopt;
    Fault fault = faults_.front();
    if (--faults_.front().count <= 0) faults_.pop_front();
    return fault;
}

void Phone::onReadable() {
    if (!port_.isOpen()) return;
    for (const auto& line : port_.readLines()) {
        if (!port_.isOpen()) break;
        protocol_->onLine(*this, port_, line);
    }
}

void AtProtocol::onLine(Phone& phone, ModemPort& port, const std::string& line) {
    std::string command;
    for (char c : line)
        command.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    while (!command.empty() && command.back() == ' ') command.pop_back();
    if (command == "ATE0") phone.config().echo = false;
    if (command == "ATE1") phone.config().echo = true;
    const std::string echo = phone.config().echo ? line + "\r" : std::string();
    const std::string answer =
        atAnswer(phone.config(), phone.state() == PhoneState::Locked, command);
    const int delay = phone.config().answerDelayMs;
    if (!echo.empty()) port.send(echo);

    auto fault = phone.takeFault();
    if (!fault) {
        port.send(answer, delay);
        return;
    }
    switch (fault->kind) {
        case FaultKind::Silent:
            break;
        case FaultKind::Garbage:
            port.send(Bytes{0x01, 0xFF, 'g', 'a', 'r', 'b', 'a', 'g', 'e', 0x00, '\r', '\n'},
                      delay);
            break;
        case FaultKind::Stray:
            port.send(Bytes{0x7F, 0x01, 0x02, 0x7E}, delay);
            port.send(answer, 50);
            break;
        case FaultKind::Split: {
            const size_t third = answer.size() / 3;
            port.send(answer.substr(0, third), delay);
            port.send(answer.substr(third, third), 150);
            port.send(answer.substr(2 * third), 150);
            break;
        }
        case FaultKind::Slow:
            port.send(answer, fault->value);
            break;
        case FaultKind::Vanish: {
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
