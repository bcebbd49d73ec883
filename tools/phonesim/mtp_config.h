#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace brx::phonesim {

// One storage of the phone as MTP shows it.
struct StorageConfig {
    std::string description = "Phone";
    std::uint64_t capacity = 32ull << 30;
    std::uint64_t free = 20ull << 30;  // free space while the storage holds no files
};

// What the phone writes when the host asks for its profile.
// Partial: the files come without "DeviceInfo" (the phone never finishes its profile).
enum class ProfileMode { Normal, Never, Short, Partial };
const char* profileModeName(ProfileMode mode);
std::optional<ProfileMode> profileModeFromName(const std::string& name);

// The phone's MTP side (docs/mtp.md).
struct MtpPhoneConfig {
    bool enabled = true;  // "mtp"
    std::vector<StorageConfig> storages{StorageConfig{}};
    std::optional<std::string> extensionVersion = "2.0";  // none: no maker's item
    std::uint32_t vendorExtensionId = 6;
    std::uint16_t vendorExtensionVersion = 100;
    std::string modelName;              // default "HALVARD-<model>"
    std::string baseModel;              // default the model
    std::string platformVersion = "9";  // Android version in the profile
    ProfileMode profile = ProfileMode::Normal;
    int profileDelayMs = 0;
    int profileAfterListings = 0;
    bool userData = true;  // seed the categories at first start
};

// Reads the MTP keys of a phone's JSON ("mtp", "storages", "card", "mtpExtension",
// "mtpExtensionId", "mtpExtensionVersion", "mtpModelName", "baseModel", "platformVersion",
// "profile", "profileDelayMs", "profileAfterListings", "userData"). False with `error` set on bad
// values.
bool mtpFromJson(const nlohmann::json& phone, MtpPhoneConfig& config, std::string& error);
nlohmann::json mtpToJson(const MtpPhoneConfig& config);

}  // namespace brx::phonesim
