#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace brx::wren {

// Wren's record of a phone in the device registry.
struct Device {
    std::string deviceModelName;
    std::string version_1;
    std::string deviceModelFullName;  // derived from "ModelName.xml" when read, never from the file
    std::string isTrue;
    std::string version_2, version_3;
    std::string localeCode;
    std::string loadMedia;
    std::string deviceVersionUsingSCSI;
    std::string currentBinayrVersion;
    nlohmann::json deviceInfo = nlohmann::json::object();
    bool isUpgradeReady = false;
    std::string latestDownloadBinaryFileName;
    std::int64_t latestDownloadBinaryFileSize = 0;
    std::string latestDownloadBinaryVersion;
    std::string status;
    bool isRepairReady = false;
    std::string repairDownloadBinaryFileName, repairDownloadBinaryVersion, repairStatus;
    std::string displayVersion;
    double lastUpgradeCheckTime = 0;
    std::string isLastConenctedWithKite;

    // Wren's keys.
    nlohmann::json archive() const;
    // `modelNameXmlPath` gives the display name.
    static Device fromArchive(const nlohmann::json& record, const std::string& modelNameXmlPath);
    // The display name from "ModelName.xml" for `keyValue` (a model name); `selValue` receives it.
    static bool getDisplayNameFromXml(const std::string& xmlPath, const std::string& keyValue,
                                      std::string& selValue);
};

}  // namespace brx::wren
