/*
 * Turns a JSON phone list into PhoneConfig values and back, and derives a phone's USB location id.
 * phonesFromJson passes each element with its position to phoneFromJson. That function starts from
 * defaultPhone(index) and overlays the text, number and flag keys. It lets downloadFromJson,
 * parseAtRule and mtpFromJson read their own keys, then checks the merged id, bus, port path,
 * bundle id and volume name. The first failure ends the whole read with an error text.
 */
#include "tools/phonesim/phone_config.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace brx::phonesim {

using nlohmann::json;

namespace {

// Accepts a JSON integer, or text that strtol reads in full: base 16 after a leading lower-case
// "0x" (strtol skips that prefix itself), base 10 otherwise. "0x1209" gives 4617 and "42" gives
// 42; "", "12abc", "0X10" and floating-point numbers give none.
std::optional<int> intValue(const json& v) {
    if (v.is_number_integer()) return v.get<int>();
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        char* end = nullptr;
        long n = std::strtol(s.c_str(), &end, s.rfind("0x", 0) == 0 ? 16 : 10);
        if (!s.empty() && *end == '\0') return static_cast<int>(n);
    }
    return std::nullopt;
}

// The download-mode keys: "mode", the two check answers and the two download-mode faults.
bool downloadFromJson(const json& v, PhoneConfig& p, std::string& error) {
    // Any value other than the three mode strings is an error, including a non-string. Each
    // accepted mode sets both flags, so "normal" clears both.
    if (v.contains("mode")) {
        const std::string mode = v["mode"].is_string() ? v["mode"].get<std::string>() : "";
        if (mode != "normal" && mode != "download" && mode != "installer") {
            error = "mode must be \"normal\", \"download\" or \"installer\"";
            return false;
        }
        p.startInDownload = mode == "download";
        p.startInInstaller = mode == "installer";
    }
    // The first bad check answer ends the read, with its key put in front of checkAnswerFromJson's
    // error, e.g. "dvifAnswer: ...".
    for (auto [key, field] :
         {std::pair{"dvifAnswer", &p.dvifAnswer}, {"rootingAnswer", &p.rootingAnswer}}) {
        if (!v.contains(key)) continue;
        auto answer = checkAnswerFromJson(v[key], error);
        if (!answer) {
            error = std::string(key) + ": " + error;
            return false;
        }
        *field = *answer;
    }
    if (v.contains("modeChangeFault")) {
        auto fault = v["modeChangeFault"].is_string()
                         ? modeChangeFaultFromName(v["modeChangeFault"].get<std::string>())
                         : std::nullopt;
        if (!fault) {
            error = "modeChangeFault must be \"none\", \"refuse\" or \"error\"";
            return false;
        }
        p.modeChangeFault = *fault;
    }
    if (v.contains("flashFault")) {
        const json& f = v["flashFault"];
        auto kind = f.is_object() && f.contains("kind") && f["kind"].is_string()
                        ? flashFaultKindFromName(f["kind"].get<std::string>())
                        : std::nullopt;
        if (!kind) {
            error = "flashFault needs a kind: vanish, silent, corrupt-ack, bad-checksum, cancel or "
                    "hold-commit";
            return false;
        }
        p.flashFault.kind = *kind;
        // Reset whenever a flashFault is given, so a fault without afterBytes doesn't keep an
        // earlier count; only an unsigned JSON integer is accepted.
        p.flashFault.afterBytes = 0;
        if (f.contains("afterBytes")) {
            if (!f["afterBytes"].is_number_unsigned()) {
                error = "flashFault afterBytes must be a count of bytes";
                return false;
            }
            p.flashFault.afterBytes = f["afterBytes"].get<std::uint64_t>();
        }
    }
    // phoneFromJson reads the numbers before calling here, so this checks delays taken from the
    // input as well as the defaults.
    if (p.modeChangeDelayMs < 0 || p.rebootDelayMs < 0) {
        error = "delays can't be negative";
        return false;
    }
    return true;
}

}  // namespace

std::string hexLocation(const PhoneConfig& c) {
    // Same formula as the device layer: bus in the top byte, a nibble per port level.
    unsigned id = static_cast<unsigned>(c.bus) << 24;
    // Six nibbles below the bus byte hold up to six port levels, the first level highest. Levels
    // past the sixth are dropped, and each port number keeps only its low four bits. Bus 1 with
    // "2.1" gives 0x01000000 | 2<<20 | 1<<16 = 0x01210000, printed without leading zeros as
    // "1210000".
    int shift = 20;
    std::istringstream in(c.portPath);
    for (std::string port; std::getline(in, port, '.') && shift >= 0; shift -= 4)
        id |= static_cast<unsigned>(std::atoi(port.c_str()) & 0xF) << shift;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", id);
    return buf;
}

// Index 0 gives "phone1", port path "2.1", IMEI "356789012345670" and volume "BRX_CD_phone1". Port
// numbers cycle through 1 to 15, so index 15 gets "2.1" again. The IMEI is cut to 15 characters
// once 5670 + index has five digits.
PhoneConfig defaultPhone(size_t index) {
    PhoneConfig p;
    p.id = "phone" + std::to_string(index + 1);
    p.portPath = "2." + std::to_string(index % 15 + 1);
    std::string imei = "35678901234" + std::to_string(5670 + index);
    p.imei = imei.substr(0, 15);
    p.volumeName = "BRX_CD_" + p.id;
    return p;
}

std::optional<PhoneConfig> phoneFromJson(const json& v, size_t index, std::string& error) {
    if (!v.is_object()) {
        error = "a phone must be an object";
        return std::nullopt;
    }
    PhoneConfig p = defaultPhone(index);
    // Text and flag keys with a value of the wrong type are ignored and keep the default, while a
    // bad number is an error.
    auto text = [&](const char* key, std::string& field) {
        if (v.contains(key) && v[key].is_string()) field = v[key].get<std::string>();
    };
    auto number = [&](const char* key, int& field) {
        if (!v.contains(key)) return true;
        auto n = intValue(v[key]);
        if (!n) {
            error = std::string("bad number for ") + key;
            return false;
        }
        field = *n;
        return true;
    };
    auto flag = [&](const char* key, bool& field) {
        if (v.contains(key) && v[key].is_boolean()) field = v[key].get<bool>();
    };
    text("id", p.id);
    text("model", p.model);
    text("imei", p.imei);
    text("version", p.version);
    text("hidVersion", p.hidVersion);
    text("productCode", p.productCode);
    text("phoneNumber", p.phoneNumber);
    text("salesCode", p.salesCode);
    text("serial", p.serial);
    text("portPath", p.portPath);
    // Recomputed after "id" so the default volume name follows a custom id; an explicit
    // "volumeName" then overrides it.
    p.volumeName = "BRX_CD_" + p.id;
    text("volumeName", p.volumeName);
    text("bootstrapBundleId", p.bootstrapBundleId);
    // Stops at the first bad number, whose key is already in `error`.
    if (!number("batteryLevel", p.batteryLevel) || !number("batteryVoltage", p.batteryVoltage) ||
        !number("vendorId", p.vendorId) || !number("productId", p.productId) ||
        !number("bus", p.bus) || !number("answerDelayMs", p.answerDelayMs) ||
        !number("downloadProductId", p.downloadProductId) ||
        !number("modeChangeDelayMs", p.modeChangeDelayMs) ||
        !number("rebootDelayMs", p.rebootDelayMs) || !number("cdProductId", p.cdProductId) ||
        !number("installerEjectDelayMs", p.installerEjectDelayMs))
        return std::nullopt;
    if (!downloadFromJson(v, p, error)) return std::nullopt;
    // Rules are parsed in list order. The first bad one, or any non-text entry, ends the read with
    // "atRules: " in front of the reason.
    if (v.contains("atRules")) {
        if (!v["atRules"].is_array()) {
            error = "atRules must be a list of rule texts";
            return std::nullopt;
        }
        for (const auto& text : v["atRules"]) {
            auto rule =
                text.is_string() ? parseAtRule(text.get<std::string>(), error) : std::nullopt;
            if (!rule) {
                error = "atRules: " + (text.is_string() ? error : "a rule must be a text");
                return std::nullopt;
            }
            p.atRules.push_back(*rule);
        }
    }
    if (!mtpFromJson(v, p.mtp, error)) return std::nullopt;
    // Space sizes take only JSON integers, read as 64-bit; other values are ignored.
    for (auto [key, field] : {std::pair{"fileSpace", &p.fileSpace},
                              {"smsSpace", &p.smsSpace},
                              {"myFileSpace", &p.myFileSpace},
                              {"downSpace", &p.downSpace}}) {
        if (v.contains(key) && v[key].is_number_integer()) *field = v[key].get<std::int64_t>();
    }
    flag("hasTty", p.hasTty);
    flag("echo", p.echo);
    flag("plugged", p.plugged);
    flag("locked", p.locked);
    flag("cdrom", p.cdrom);
    // These checks run on the merged result, so they catch bad defaults and bad overrides alike.
    if (p.id.empty() || p.id.find_first_of(" \t/") != std::string::npos) {
        error = "bad phone id";
        return std::nullopt;
    }
    // The bus must fit the top byte hexLocation gives it. The port path may hold only digits and
    // dots.
    if (p.bus < 1 || p.bus > 255 || p.portPath.empty() ||
        p.portPath.find_first_not_of("0123456789.") != std::string::npos) {
        error = "bad bus or port path for " + p.id;
        return std::nullopt;
    }
    if (p.bootstrapBundleId.empty() ||
        p.bootstrapBundleId.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789.-") != std::string::npos) {
        error = "bad bootstrapBundleId for " + p.id;
        return std::nullopt;
    }
    if (p.volumeName.empty() || p.volumeName.find_first_of("/\t\n") != std::string::npos) {
        error = "bad volume name for " + p.id;
        return std::nullopt;
    }
    return p;
}

// An object is used only through its "phones" key, and an object without it is an error. The first
// bad phone ends the read with its own error text. An empty list gives an empty vector.
std::optional<std::vector<PhoneConfig>> phonesFromJson(const json& value, std::string& error) {
    const json* list = &value;
    if (value.is_object() && value.contains("phones")) list = &value["phones"];
    if (!list->is_array()) {
        error = "expected {\"phones\": [...]} or an array";
        return std::nullopt;
    }
    std::vector<PhoneConfig> phones;
    for (size_t i = 0; i < list->size(); ++i) {
        auto p = phoneFromJson((*list)[i], i, error);
        if (!p) return std::nullopt;
        phones.push_back(*p);
    }
    return phones;
}

// "download" takes precedence when both start flags are set. phoneNumber, serial, battery values,
// space sizes, the plugged/locked/echo/cdrom flags, volumeName, answerDelayMs and flashFault are
// not written. Reading the result back therefore gives their defaults.
json PhoneConfig::toJson() const {
    return json{
        {"id", id},
        {"model", model},
        {"imei", imei},
        {"version", version},
        {"hidVersion", hidVersion},
        {"productCode", productCode},
        {"vendorId", vendorId},
        {"productId", productId},
        {"bus", bus},
        {"portPath", portPath},
        {"mode", startInDownload ? "download" : (startInInstaller ? "installer" : "normal")},
        {"cdProductId", cdProductId},
        {"installerEjectDelayMs", installerEjectDelayMs},
        {"bootstrapBundleId", bootstrapBundleId},
        {"downloadProductId", downloadProductId},
        {"modeChangeDelayMs", modeChangeDelayMs},
        {"rebootDelayMs", rebootDelayMs},
        {"dvifAnswer", checkAnswerToJson(dvifAnswer)},
        {"rootingAnswer", checkAnswerToJson(rootingAnswer)},
        {"modeChangeFault", modeChangeFaultName(modeChangeFault)},
        {"atRules",
         [this] {
             // Rules are written as their source texts, the form the "atRules" key reads.
             std::vector<std::string> texts;
             for (const auto& rule : atRules) texts.push_back(rule.text);
             return texts;
         }()},
        {"mtp", mtpToJson(mtp)}};
}

}  // namespace brx::phonesim
