#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace brx::kite {

// Kite's record of a phone in the device registry. The flag-like fields from `isEmergency` on
// hold texts, not booleans.
struct Device {
    std::string deviceModelName;
    std::string version_1;
    std::string deviceModelFullName;
    std::string isTrue;
    std::string version_2, version_3;
    std::string localeCode;
    std::string loadMedia;
    std::string deviceVersionUsingSCSI;
    std::string currentBinayrVersion;
    nlohmann::json deviceInfo = nlohmann::json::object();  // texts by key
    bool isUpgradeReady = false;
    std::string latestDownloadBinaryFileName, latestDownloadBinaryVersion;
    std::string status;
    bool isRepairReady = false;
    std::string repairDownloadBinaryFileName, repairDownloadBinaryVersion, repairStatus;
    std::string displayVersion;
    std::uint32_t locationId = 0;  // not archived
    std::string isEmergency, isEmDeviceAwaked, isBinaryNeedToDeleteWhenClose, isRepairFail,
        isLastConenctedWithKite, isForceCloseWhenFlashing;

    // Kite's 26 keys.
    nlohmann::json archive() const;
    static Device fromArchive(const nlohmann::json& record);
    // Equal when, key by key, both values are empty or equal; logs the first difference.
    bool isContentsEqualTo(const Device& other) const;
    // The archived keys, in declaration order.
    static const std::vector<std::string>& archivedKeys();
};

}  // namespace brx::kite
