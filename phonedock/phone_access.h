#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/at/at_command.h"
#include "common/mtp/mtp_device_finder.h"
#include "common/mtp/mtp_session.h"
#include "common/usb/usb_scanner.h"
#include "platform/clock.h"

namespace brx::dock {

// One phone as the bus shows it now.
struct DockDevice {
    UsbDeviceInfo usb;
    std::optional<std::string> callout;      // the modem's port, when the phone shows one
    std::optional<mtp::MtpDeviceEntry> mtp;  // the MTP interface, when the phone shows one
    bool repair = false;                     // enumerates with a repair (emergency) product id

    // The modem is reachable only through MTP.
    bool mtpSerial() const { return !repair && !callout && mtp.has_value(); }
};

// The modem of a phone: AT command lines on its port, or through MTP vendor requests for a phone
// in MTP serial mode. Answers are shaped as the port gives them (echo, body, final result code),
// so the same parsers read both.
class ModemLink {
  public:
    ModemLink(const DockDevice& device, Clock& clock, double answerTimeout);
    ~ModemLink();
    bool open();
    // The answer to one command line; none when the phone gave none (a time-out, a phone that
    // went away, a failed transaction).
    std::optional<std::string> ask(const std::string& command);
    // Sends a command line whose answer is not awaited ("AT+VELA?": the phone goes away
    // instead). True when it was sent.
    bool send(const std::string& command);

  private:
    DockDevice device_;
    Clock& clock_;
    double answerTimeout_;
    std::shared_ptr<SerialPort> port_;
    std::unique_ptr<ATCommand> at_;
    std::unique_ptr<mtp::MtpSession> session_;
};

// A file or folder found on the phone.
struct PhoneFile {
    std::string relativePath;  // below the folder that was listed, "/"-separated
    std::uint32_t handle = 0;
    std::uint64_t size = 0;
};

// The phone's storages over MTP: folders by path, whole files in and out. Every name that comes
// from the phone is checked before it becomes part of a local path.
class MtpLink {
  public:
    MtpLink(const DockDevice& device, Clock& clock);
    ~MtpLink();
    // Opens the session; false when the phone has no MTP or does not answer.
    bool open();
    mtp::MtpSession& session() { return *session_; }
    // The storages in the phone's order; empty for a locked phone.
    bool storages(std::vector<std::pair<std::uint32_t, mtp::MtpStorageInfo>>& list);
    // The internal storage (the first one); none when the phone shows none.
    std::optional<std::uint32_t> internalStorage();
    // The folder at a "/"-separated path below the storage's root; none when missing.
    std::optional<std::uint32_t> findFolder(std::uint32_t storage, const std::string& path);
    // The folder, created (with the folders above it) where missing.
    std::optional<std::uint32_t> makeFolder(std::uint32_t storage, const std::string& path);
    // Walks the path one safe name at a time, creating missing folders when asked.
    std::optional<std::uint32_t> walkFolders(std::uint32_t storage, const std::string& path,
                                             bool create);
    // The objects right below a folder with their info, in name order. False when the phone
    // failed to answer.
    bool children(std::uint32_t storage, std::uint32_t folder,
                  std::vector<std::pair<std::uint32_t, mtp::MtpObjectInfo>>& out);
    // Every file below a folder at any depth, in name order, depth first. Entries with names
    // that can't be a local name are skipped (and logged). False when the phone failed to answer.
    bool listFiles(std::uint32_t storage, std::uint32_t folder, std::vector<PhoneFile>& files);
    // A file of the folder by name; none when missing.
    std::optional<std::uint32_t> findChild(std::uint32_t storage, std::uint32_t folder,
                                           const std::string& name, bool wantFolder);
    // Copies a phone file into a local file (written beside it and renamed when complete).
    bool readFile(std::uint32_t handle, const std::string& localPath);
    // True once a transaction failed on the way rather than being answered: the phone went away
    // or stopped speaking MTP. A lookup that found nothing then means "unknown", not "missing".
    bool lost() const { return lost_; }
    // Copies a local file into the folder under `name`, replacing a file of that name.
    bool writeFile(std::uint32_t storage, std::uint32_t folder, const std::string& name,
                   const std::string& localPath);

    // The status, noting a failure of the link itself.
    mtp::MtpStatus note(mtp::MtpStatus status);

  private:
    DockDevice device_;
    Clock& clock_;
    std::unique_ptr<mtp::MtpSession> session_;
    bool lost_ = false;
};

}  // namespace brx::dock
