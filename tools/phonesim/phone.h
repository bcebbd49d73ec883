#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "tools/phonesim/faults.h"
#include "tools/phonesim/modem_port.h"
#include "tools/phonesim/phone_config.h"

namespace brx::phonesim {

class Phone;

// How a phone looks on the bus in each state. The state machine of Phone picks the mode; a mode
// says which USB product id the phone shows and which protocol speaks on its port. Normal and
// locked phones speak AT on a modem port; download mode (a later addition) adds a mode with its
// own product id and a binary protocol on its own port.
enum class PhoneState { Unplugged, Normal, Locked };

const char* stateName(PhoneState state);

// Speaks on a phone's port: gets each command line, answers through the port.
class PortProtocol {
  public:
    virtual ~PortProtocol() = default;
    virtual void onLine(Phone& phone, ModemPort& port, const std::string& line) = 0;
};

// The AT language of normal mode, with the phone's pending faults applied.
class AtProtocol final : public PortProtocol {
  public:
    void onLine(Phone& phone, ModemPort& port, const std::string& line) override;
};

// What the phone needs from the simulator around it: the bus tree and the volume.
class PhoneHost {
  public:
    virtual ~PhoneHost() = default;
    // Shows or removes the phone's device in the bus tree; false when the tree can't be written.
    virtual bool attach(Phone& phone) = 0;
    virtual void detach(Phone& phone) = 0;
};

class Phone {
  public:
    Phone(PhoneConfig config, int index, PhoneHost& host);
    ~Phone();

    const PhoneConfig& config() const { return config_; }
    PhoneConfig& config() { return config_; }
    int index() const { return index_; }
    PhoneState state() const { return state_; }
    ModemPort* port() { return port_.isOpen() ? &port_ : nullptr; }
    // The tty name in the device folder ("ttyACM0"), empty without a modem port.
    std::string ttyName() const;
    int productId() const;

    // State machine. Each returns false with `error` set when the step doesn't apply.
    bool plug(std::string& error);
    bool unplug(std::string& error);
    bool lock(bool locked, std::string& error);

    // CD-ROM volume shown by the phone while plugged.
    bool cdShown() const { return cdShown_; }
    bool cdMounted() const { return cdMounted_; }
    void setCd(bool shown) {
        cdShown_ = shown;
        cdMounted_ = shown;
    }
    void setCdMounted(bool mounted) { cdMounted_ = mounted; }
    std::string blockName() const { return "sr" + std::to_string(index_); }

    void addFault(Fault fault) { faults_.push_back(fault); }
    void clearFaults() { faults_.clear(); }
    // The fault for the next answer, if any (used up by the call).
    std::optional<Fault> takeFault();

    // Host data on the port: each line goes to the protocol of the current mode.
    void onReadable();

  private:
    PhoneConfig config_;
    int index_;
    PhoneHost& host_;
    PhoneState state_ = PhoneState::Unplugged;
    ModemPort port_;
    std::unique_ptr<PortProtocol> protocol_;
    std::deque<Fault> faults_;
    bool cdShown_ = false;
    bool cdMounted_ = false;
};

}  // namespace brx::phonesim
