#pragma once
#include <optional>
#include <string>

#include "platform/bytes.h"

namespace brx {

// What the inform request says about the client besides the phone.
struct ClientInfo {
    std::string pluginVersion;  // ZUV_SW_VERSION
    std::string accessMode;     // "1" or "2"
    std::string ipAddress;      // may be empty
    std::string macAddress;     // may be empty
};

// The inform request; no value when a non-empty version does not have four "/"-separated parts.
// An empty version sends a fresh makeAlphaNumber16 value and REPAIR_SUPPORT "1".
std::optional<Bytes> createBinaryInformRequest(
    const std::string& modelName, const std::string& version, const std::string& buyerCode,
    const std::string& localCode, const std::string& imei, bool factoryBinary,
    const std::string& nonceValue, const ClientInfo& client);

Bytes createBinaryInitRequest(const std::string& modelType, const std::string& latestVersion,
                              const std::string& fileName, const std::string& localCode,
                              const std::string& nonceValue);

struct DownloadLogFields {
    std::string modelName, buyerCode, localCode, curVersion, latestVersion, accessMode, upgradeMode,
        wrenVersion, kiteVersion, resultCode, imei, webDownloadTime, updateDownloadTime,
        totalDownloadTime;
};
// `upgradeDate` is the local time of building, "yyyyMMddHHmmss".
Bytes createDownloadLogRequest(const DownloadLogFields& fields, const std::string& pluginVersion,
                               const std::string& upgradeDate);

// Local time of `secondsSinceEpoch` as "yyyyMMddHHmmss".
std::string formatUpgradeDate(double secondsSinceEpoch);

}  // namespace brx
