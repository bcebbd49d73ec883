/*
 * Builds a simulated phone's replies to AT command lines: each known command maps to a fixed body
 * or one filled from the phone's configuration, wrapped in the modem's final-answer framing.
 * Anything unrecognised, and every identity or status query while the phone is locked, gets the
 * bare error frame.
 */
#include "tools/phonesim/at_responder.h"

namespace brx::phonesim {

namespace {

// Wraps a body as a final answer; e.g. "+SUPPORTVELA:TRUE" becomes
// "\r\n+SUPPORTVELA:TRUE\r\n\r\nOK\r\n".
std::string ok(const std::string& body) {
    return "\r\n" + body + "\r\n\r\nOK\r\n";
}

const std::string kOk = "\r\nOK\r\n";
const std::string kError = "\r\nERROR\r\n";

}  // namespace

std::string devconinfoBody(const PhoneConfig& p) {
    const std::string ver = p.version;
    return "+DEVCONINFO: MN(" + p.model + ");BASE(" + p.model + ");VER(" + ver + ");HIDVER(" +
           p.hidVersion + ");MNC();MCC();PRD(" + p.productCode + ");;OMCCODE(" + p.salesCode +
           ");SN(" + p.serial + ");IMEI(" + p.imei + ");UN(" + p.serial + ");PN(" + p.phoneNumber +
           ");CON(AT,MTP);LOCK(NONE);LIMIT(FALSE);SDP(RUNTIME);HVID(Data:196609)";
}

std::string atAnswer(const PhoneConfig& p, bool locked, const std::string& command) {
    // The reset and echo commands are checked before the lock, so a locked phone still
    // acknowledges them while every other command gets ERROR.
    if (command == "AT" || command == "ATZ" || command == "ATE0" || command == "ATE1") return kOk;
    if (locked) return kError;
    if (command == "AT+DEVCONINFO") return ok(devconinfoBody(p));
    if (command == "AT+SUPPORTVELA?") return ok("+SUPPORTVELA:TRUE");
    if (command == "AT+BATGETLEVEL?")
        return ok("BATGETLEVEL=" + std::to_string(p.batteryLevel) +
                  " VOLT=" + std::to_string(p.batteryVoltage));
    if (command == "AT+PLATFORMVER?") return ok("+PLATFORMVER:" + p.mtp.platformVersion);
    if (command == "AT+PFS?")
        return ok("+PFS:1111111111;" + std::to_string(p.fileSpace) + ";" +
                  std::to_string(p.smsSpace) + ";" + std::to_string(p.myFileSpace) + ";" +
                  std::to_string(p.downSpace));
    return kError;
}

}  // namespace brx::phonesim
