#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace brx {

// The device info file ".devices.info": a keyed archive (CBOR) whose root is the list of records,
// each an object with "$class": "Device" and its fields under their own names.

inline constexpr const char* kDeviceRecordClass = "Device";

// The records of the file; empty when the file is missing or unreadable (logged).
std::vector<nlohmann::json> readDeviceRecords(const std::string& path);
// Replaces the file atomically; creates its folder (without parents) when missing.
bool writeDeviceRecords(const std::string& path, const std::vector<nlohmann::json>& records);

}  // namespace brx
