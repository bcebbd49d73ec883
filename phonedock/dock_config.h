#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace brx::dock {

// What the connection service must know of the phones it looks after. The values come from the
// host application's Info.plist; the service itself holds none.
struct DockConfig {
    int vendorId = 0;                   // "BRXUsbVendorId"
    std::vector<int> modemProductIds;   // "Supported Device Modem PID": phones in normal mode
    std::vector<int> repairProductIds;  // "Supported Device Repair Modem PID": repair devices
    // Folder on the phone's internal storage that receives the marker file after a flash
    // ("BRXDockMarkerFolder").
    std::string markerFolder;

    // None of the ids may be missing; `error` says which one is.
    static bool fromInfoPlist(const nlohmann::json& info, DockConfig& config, std::string& error);
};

// Product ids as a property list holds them: an array, or a dictionary of values; each a number or
// a text ("0x0008", "8"). Entries that are neither are skipped.
std::vector<int> productIdsFromPlist(const nlohmann::json& value);

}  // namespace brx::dock
