/*
 * Reads the dock's settings from an Info.plist already parsed into JSON. It fills a DockConfig and
 * fails with a message naming the first key that is missing or unusable. Product id lists accept
 * numbers, or text in any base that strtol reads.
 */
#include "phonedock/dock_config.h"

#include <cstdlib>

namespace brx::dock {

namespace {

// Accepts only a positive id of at most 0xFFFF, given as a JSON integer or as text. On the integer
// path `id` is written before the range check, so it can hold a rejected value.
bool parseId(const nlohmann::json& v, int& id) {
    if (v.is_number_integer()) {
        id = v.get<int>();
        return id > 0 && id <= 0xFFFF;
    }
    if (!v.is_string()) return false;
    const std::string text = v.get<std::string>();
    if (text.empty()) return false;
    char* end = nullptr;
    // Base 0 lets strtol read "0x0008" as hex, "8" as decimal and "010" as octal.
    const long n = std::strtol(text.c_str(), &end, 0);
    // `*end` must be the terminator, so trailing text such as "8a" rejects the whole entry.
    if (*end != '\0' || n <= 0 || n > 0xFFFF) return false;
    id = static_cast<int>(n);
    return true;
}

}  // namespace

std::vector<int> productIdsFromPlist(const nlohmann::json& value) {
    std::vector<int> ids;
    if (!value.is_array() && !value.is_object()) return ids;
    // Iterating a JSON object yields its values, so a dictionary's keys are ignored.
    for (const auto& v : value) {
        int id = 0;
        if (parseId(v, id)) ids.push_back(id);
    }
    return ids;
}

bool DockConfig::fromInfoPlist(const nlohmann::json& info, DockConfig& c, std::string& error) {
    if (!info.is_object()) {
        error = "no Info.plist dictionary";
        return false;
    }
    auto vendor = info.find("BRXUsbVendorId");
    if (vendor == info.end() || !parseId(*vendor, c.vendorId)) {
        error = "BRXUsbVendorId missing";
        return false;
    }
    c.modemProductIds =
        productIdsFromPlist(info.value("Supported Device Modem PID", nlohmann::json()));
    c.repairProductIds =
        productIdsFromPlist(info.value("Supported Device Repair Modem PID", nlohmann::json()));
    if (c.modemProductIds.empty()) {
        error = "Supported Device Modem PID missing";
        return false;
    }
    if (c.repairProductIds.empty()) {
        error = "Supported Device Repair Modem PID missing";
        return false;
    }
    c.markerFolder = info.value("BRXDockMarkerFolder", "");
    if (c.markerFolder.empty()) {
        error = "BRXDockMarkerFolder missing";
        return false;
    }
    return true;
}

}  // namespace brx::dock
