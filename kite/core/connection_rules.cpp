/*
 * Pure conversions from a phone's report into what the connection handling sends or shows. They
 * cover the driver version as the server wants it, the sales-code check of a device-check answer,
 * screen entries, support queries, registry fields and the latest OS text. None keeps state.
 */
#include "kite/core/connection_rules.h"

#include "platform/archive.h"
#include "platform/log.h"

namespace brx::kite {
namespace {

// Empty parts are kept: "2..4" gives "2", "" and "4", and an empty text gives one empty part; the
// final npos makes the last substr run to the end.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

std::string orUnknown(const std::string& text) {
    return text.empty() ? "Unknown" : text;
}

}  // namespace

std::optional<std::string> formatDriverVersionForServer(const std::optional<std::string>& version) {
    if (!version || version->empty()) return std::nullopt;
    auto parts = split(*version, '.');
    if (parts.size() > 4) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < 4; ++i) {
        // Missing parts become "000" and each part is zero-padded to three characters, so the
        // empty part of "2..4" gives "000".
        std::string part = i < parts.size() ? parts[i] : "000";
        if (part.size() > 3) return std::nullopt;
        part.insert(0, 3 - part.size(), '0');
        out += (i ? "." : "") + part;
    }
    return out;
}

bool isProductSaleCodeBRX(const std::string& answer) {
    // Any answer not starting with "@#", an empty one included, counts as ours.
    if (answer.size() < 2 || answer.compare(0, 2, "@#") != 0) return true;
    // Every part containing "SALES" is checked, and the first whose value after "=" is not "BRX"
    // refuses; a part without "=" has an empty value and refuses as well.
    for (const auto& part : split(answer, ';')) {
        if (part.find("SALES") == std::string::npos) continue;
        const auto pieces = split(part, '=');
        const std::string value = pieces.size() > 1 ? pieces[1] : "";
        logf("isProductSaleCodeBRX : %s", value.c_str());
        if (value != "BRX") return false;
    }
    return true;
}

nlohmann::json screenEntry(const std::string& locationId, bool repairDevice,
                           const std::string& model, const std::string& displayName,
                           const std::string& phoneNumber, const std::string& imei) {
    // Missing numbers and IMEIs are written as "Unknown"; the device list and listed names turn
    // that back into empty.
    const auto number = orUnknown(phoneNumber);
    const auto id = orUnknown(imei);
    return {{"ui_locationId", locationId},
            {"ui_isEmDevice", repairDevice},
            {"ui_modelName", model},
            {"deviceName", displayName},
            {"phoneNumber", number},
            {"phoneNumberForDisplay", "Phone number: " + number},
            {"IMEI", id},
            {"IMEIForDisplay", "IMEI: " + id}};
}

nlohmann::json supportQueryForPhone(const nlohmann::json& deviceInfo,
                                    const std::string& locationId) {
    return {{"ModelName", jsonString(deviceInfo, "MN")},
            {"Version", jsonString(deviceInfo, "VER")},
            {"LocalCode", "BRX"},
            {"IMEI", jsonString(deviceInfo, "IMEI")},
            {"FactoryBinary", false},
            {"BuyerCode", "BX"},
            {"LocationId", locationId}};
}

nlohmann::json supportQueryForRepairDevice(const std::string& model,
                                           const std::string& locationId) {
    // A repair device gives no version or IMEI and is asked about with FactoryBinary set.
    return {{"ModelName", model},    {"Version", ""},     {"LocalCode", "BRX"},      {"IMEI", ""},
            {"FactoryBinary", true}, {"BuyerCode", "BX"}, {"LocationId", locationId}};
}

std::vector<std::string> registrationFields(const std::string& model,
                                            const std::optional<std::string>& driverVersion,
                                            const std::string& fullName,
                                            const std::string& kiteVersion, bool repairDevice) {
    // Eight fields; the driver version is the server form, or empty when it cannot be formatted.
    std::vector<std::string> fields = {
        model,       formatDriverVersionForServer(driverVersion).value_or(""),
        fullName,    "TRUE",
        kiteVersion, "NOTUSE",
        "BRX",       "LOAD_MEDIA"};
    if (repairDevice) fields.push_back("YES");
    return fields;
}

std::string latestOsVersionText(const nlohmann::json& inform) {
    if (!inform.is_object()) return "";
    const auto os = jsonString(inform, "LATEST_OS_VERSION");
    const auto at = os.find("Android");
    // 7 skips the word "Android" itself, so "Android 7.0" gives " 7.0" with its space; without the
    // word the result is empty.
    return at == std::string::npos ? "" : os.substr(at + 7);
}

}  // namespace brx::kite
