#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tools/phonesim/at_script.h"
#include "tools/phonesim/download_service.h"
#include "tools/phonesim/faults.h"
#include "tools/phonesim/modem_port.h"
#include "tools/phonesim/phone_config.h"

namespace brx::phonesim {

class Phone;

// How a phone looks on the bus in each state. Normal and locked phones speak AT on their modem
// port with the normal-mode product id. In download mode the phone shows the download-mode product
// id and a port of its own served by the download protocol. Switching (after "AT+VELA?") and
// rebooting (after a flash) are the gaps in between, when the phone is off the bus. A phone in
// installer mode shows only its installer CD-ROM volume; once that is ejected it is starting (off
// the bus) and then comes back in normal mode.
enum class PhoneState {
    Unplugged,
    Normal,
    Locked,
    Switching,
    Download,
    Rebooting,
    Installer,
    Starting
};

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

// What the phone needs from the simulator around it: the bus tree, timers, a folder for what it
// receives and a way to wake the event loop from the download-mode thread.
class PhoneHost {
  public:
    virtual ~PhoneHost() = default;
    // Shows or removes the phone's device in the bus tree; false when the tree can't be written.
    virtual bool attach(Phone& phone) = 0;
    virtual void detach(Phone& phone) = 0;
    // Runs `action` on the event loop after `delayMs`.
    virtual void after(int delayMs, std::function<void()> action) = 0;
    // Where the phone stores the images it receives.
    virtual std::string storeFolder(const Phone& phone) const = 0;
    // Thread-safe: makes the event loop call Phone::onDownloadEnded() of every phone.
    virtual void wake() = 0;
    // A flash was written and committed (the phone reboots next).
    virtual void flashCompleted(Phone& phone, const TargetReport& report) {}
};

class Phone {
  public:
    Phone(PhoneConfig config, int index, PhoneHost& host);
    ~Phone();

    const PhoneConfig& config() const { return config_; }
    PhoneConfig& config() { return config_; }
    int index() const { return index_; }
    PhoneState state() const { return state_; }
    // Shown in the bus tree now.
    bool onBus() const {
        return state_ == PhoneState::Normal || state_ == PhoneState::Locked ||
               state_ == PhoneState::Download || state_ == PhoneState::Installer;
    }
    bool inDownloadMode() const { return state_ == PhoneState::Download; }
    bool inInstallerMode() const { return state_ == PhoneState::Installer; }
    // The mode the phone shows up in when it next appears.
    bool bootsToDownload() const { return bootsToDownload_; }
    bool bootsToInstaller() const { return bootsToInstaller_; }
    ModemPort* port() { return port_.isOpen() ? &port_ : nullptr; }
    // The port while the event loop serves it (AT modes); download mode is served by its thread.
    ModemPort* atPort() { return port_.isOpen() && !inDownloadMode() ? &port_ : nullptr; }
    // The tty name in the device folder ("ttyACM0"), empty without a port.
    std::string ttyName() const;
    int productId() const;

    // State machine. Each returns false with `error` set when the step doesn't apply.
    bool plug(std::string& error);
    bool unplug(std::string& error);
    bool lock(bool locked, std::string& error);
    // Leaves the bus and comes back in download mode after the mode-change delay ("AT+VELA?" or
    // a switch by the host over its own connection).
    bool switchToDownload(std::string& error);
    // Leaves download mode and comes back in normal mode after the reboot delay.
    bool reboot(std::string& error);
    // The installer volume was ejected: off the bus, back in normal mode after the delay.
    bool leaveInstaller(std::string& error);
    // Download mode: the device-check answers or a fault changed; a running service that is
    // between flashes picks them up by being restarted.
    void downloadSettingsChanged();

    // Download mode: a commit held by a "hold-commit" fault goes ahead. False when no flash
    // service runs.
    bool releaseCommit();
    bool holdingCommit() const { return download_ && download_->holdingCommit(); }

    // CD-ROM volume shown by the phone while plugged in normal mode.
    bool cdShown() const { return cdShown_; }
    bool cdMounted() const { return cdMounted_; }
    bool showsVolume() const { return cdShown_ && onBus() && !inDownloadMode(); }
    void setCd(bool shown) {
        cdShown_ = shown;
        cdMounted_ = shown;
    }
    void setCdMounted(bool mounted) { cdMounted_ = mounted; }
    std::string blockName() const { return "sr" + std::to_string(index_); }

    void addFault(Fault fault) { faults_.push_back(fault); }
    // The scripted AT answers and the count of each command received in normal mode.
    AtScript& atScript() { return atScript_; }
    const AtScript& atScript() const { return atScript_; }
    // Forgets pending answer faults, the mode-change fault and the flash fault.
    void clearFaults();
    // The fault for the next answer, if any (used up by the call).
    std::optional<Fault> takeFault();

    // Host data on the port: each line goes to the protocol of the current mode.
    void onReadable();
    // Called on the event loop after wake(): takes the report of a finished download service.
    void onDownloadEnded();

    // What the last flash did (none before the first).
    const std::optional<TargetReport>& lastFlash() const { return lastFlash_; }
    int flashCount() const { return flashCount_; }

  private:
    bool appear(std::string& error);
    void leaveBus();
    // `settleMs`: discard what the host still sends until the port is quiet that long.
    void startDownloadService(int settleMs = 0);
    void stopDownloadService();
    void takeReport(const TargetReport& report);

    PhoneConfig config_;
    int index_;
    PhoneHost& host_;
    PhoneState state_ = PhoneState::Unplugged;
    bool bootsToDownload_ = false;
    bool bootsToInstaller_ = false;
    unsigned epoch_ = 0;  // bumped whenever the phone leaves the bus; stale timers see it
    ModemPort port_;
    std::unique_ptr<PortProtocol> protocol_;
    std::unique_ptr<DownloadService> download_;
    std::deque<Fault> faults_;
    AtScript atScript_;
    bool cdShown_ = false;
    bool cdMounted_ = false;
    std::optional<TargetReport> lastFlash_;
    int flashCount_ = 0;
};

}  // namespace brx::phonesim
