#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/phonesim/at_script.h"
#include "tools/phonesim/check_answers.h"
#include "tools/phonesim/faults.h"
#include "tools/phonesim/mtp_config.h"

namespace brx::phonesim {

// What one simulated phone is and how it sits on the bus.
struct PhoneConfig {
    std::string id;                  // control name ("phone1")
    std::string model = "BRX-A100";  // "MN"
    std::string imei = "356789012345678";
    std::string version = "A100XXU1AQA1/A100OXM1AQA1/A100XXU1AQA1";                  // "VER"
    std::string hidVersion = "A100XXU1AQA1/A100OXM1AQA1/A100XXU1AQA1/A100XXU1AQA1";  // "HIDVER"
    std::string productCode = "BRX-A100ZKAXEF";                                      // "PRD"
    std::string phoneNumber = "+15550100";                                           // "PN"
    std::string salesCode = "XEF";
    std::string serial = "R58M10ABCDE";
    int batteryLevel = 80;
    int batteryVoltage = 4100;
    std::int64_t fileSpace = 24000000000, smsSpace = 1000, myFileSpace = 2000000000,
                 downSpace = 8000000000;
    int vendorId = 0x1209;
    int productId = 0x0007;
    int bus = 1;
    std::string portPath;  // "2.1"
    bool hasTty = true;    // false: the device shows no modem port
    bool echo = true;
    bool plugged = true;
    bool locked = false;
    bool cdrom = false;      // shows its CD-ROM volume at start
    std::string volumeName;  // default "BRX_CD_<id>"
    // Installer mode ("mode": "installer"): each time it is plugged the phone first shows only its
    // installer CD-ROM volume (with the bootstrap program) under `cdProductId`; once that volume
    // is ejected it leaves the bus and comes back as a modem and MTP device after
    // `installerEjectDelayMs`.
    bool startInInstaller = false;
    int cdProductId = 0x0009;
    int installerEjectDelayMs = 500;
    std::string bootstrapBundleId = "com.brellix.kite.bootstrap";
    int answerDelayMs = 20;       // a real modem takes a moment
    std::vector<AtRule> atRules;  // scripted answers ("atRules": ["ATZ from 3", ...])

    // Download mode.
    bool startInDownload = false;    // "mode": "download" — shows up only in download mode
    int downloadProductId = 0x0008;  // USB product id in download mode
    int modeChangeDelayMs = 1000;    // "AT+VELA?" until the download-mode port appears
    int rebootDelayMs = 2000;        // end of a flash until the phone is back in normal mode
    CheckAnswer dvifAnswer;          // answer to "DVIF"
    CheckAnswer rootingAnswer;       // answer to "ROOTING"
    ModeChangeFault modeChangeFault = ModeChangeFault::None;
    TargetFault flashFault;  // for the next flash

    MtpPhoneConfig mtp;  // the MTP side (docs/mtp.md)

    std::string sysfsName() const { return std::to_string(bus) + "-" + portPath; }
    nlohmann::json toJson() const;
};

// The USB location id of the phone's position, as upper-case hexadecimal text ("1210000"): the
// bus in the top byte, a nibble per port level.
std::string hexLocation(const PhoneConfig& phone);

// Reads {"phones":[{...}, ...]} or a bare array; keys as the fields above ("vendorId" may be a
// number or hex text). Missing fields take defaults; `index` gives each phone its own id, port
// and IMEI. None with an error text on bad input.
std::optional<std::vector<PhoneConfig>> phonesFromJson(const nlohmann::json& value,
                                                       std::string& error);
std::optional<PhoneConfig> phoneFromJson(const nlohmann::json& value, size_t index,
                                         std::string& error);
// The defaults of the index-th phone (0-based).
PhoneConfig defaultPhone(size_t index);

}  // namespace brx::phonesim
