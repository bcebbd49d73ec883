#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace brx {

// What one of Kite's screens shows for a connected phone. Copyable; never archived.
struct UIDeviceInfo {
    bool isEmDevice = false;
    std::string model;
    std::string description;
    std::string phoneNumber;
    std::string version;
    std::string IMEI;
    std::string locationId;
    std::string binaryFileName;
    std::string localeCode;
    std::string latestVersion;
    std::string statusText;
    bool usingFactoryBinary = false;
    bool downloadAvailable = false;
    bool upgradeFail = false;
    bool repairFail = false;
    bool repairCompleted = false;
    nlohmann::json downloadInfo = nlohmann::json::object();
    bool updateAvailable = false;
    bool isSelectedDevice = false;
    bool isRepairFailMoreAttempt = false;
};

}  // namespace brx
