/*
 * Reads the MTP settings of one phone from its JSON config entry, writes part of them back as
 * JSON, and names the profile modes. mtpFromJson changes only the fields whose keys are present,
 * so the MtpPhoneConfig passed in keeps its values for the rest. It stops at the first invalid
 * value with a message in `error`, and fields handled before that point stay changed.
 */
#include "tools/phonesim/mtp_config.h"

namespace brx::phonesim {

using nlohmann::json;

const char* profileModeName(ProfileMode mode) {
    switch (mode) {
        case ProfileMode::Normal:
            return "normal";
        case ProfileMode::Never:
            return "never";
        case ProfileMode::Short:
            return "short";
        case ProfileMode::Partial:
            return "partial";
    }
    return "?";
}

std::optional<ProfileMode> profileModeFromName(const std::string& name) {
    for (auto mode :
         {ProfileMode::Normal, ProfileMode::Never, ProfileMode::Short, ProfileMode::Partial}) {
        // Names are matched through profileModeName, so both directions use the same texts.
        if (name == profileModeName(mode)) return mode;
    }
    return std::nullopt;
}

namespace {

// The description must be a non-empty string without '/', tab or newline, and must not be "." or
// "..". capacity and free are optional unsigned counts and keep their StorageConfig defaults when
// absent.
bool storageFromJson(const json& v, StorageConfig& s, std::string& error) {
    if (!v.is_object() || !v.contains("description") || !v["description"].is_string()) {
        error = "a storage needs a \"description\"";
        return false;
    }
    s.description = v["description"].get<std::string>();
    if (s.description.empty() || s.description.find_first_of("/\t\n") != std::string::npos ||
        s.description == "." || s.description == "..") {
        error = "bad storage description";
        return false;
    }
    for (auto [key, field] : {std::pair{"capacity", &s.capacity}, {"free", &s.free}}) {
        if (!v.contains(key)) continue;
        if (!v[key].is_number_unsigned()) {
            error = std::string("storage ") + key + " must be a count of bytes";
            return false;
        }
        *field = v[key].get<std::uint64_t>();
    }
    // Free space above the capacity is lowered to it, so capacity 100 with free 150 gives free
    // 100.
    if (s.free > s.capacity) s.free = s.capacity;
    return true;
}

}  // namespace

bool mtpFromJson(const json& v, MtpPhoneConfig& c, std::string& error) {
    // A non-boolean "mtp" is ignored rather than refused, as are non-matching userData and
    // extension id values below.
    if (v.contains("mtp") && v["mtp"].is_boolean()) c.enabled = v["mtp"].get<bool>();
    if (v.contains("storages")) {
        if (!v["storages"].is_array() || v["storages"].empty()) {
            error = "storages must be a list of at least one storage";
            return false;
        }
        // A given list replaces the existing storages entirely; an empty list is refused, so at
        // least one storage remains.
        c.storages.clear();
        for (const auto& s : v["storages"]) {
            StorageConfig storage;
            if (!storageFromJson(s, storage, error)) return false;
            c.storages.push_back(storage);
        }
    }
    // "card": true appends a storage named "Card" with 64 GiB capacity and 60 GiB free. It takes
    // part in the duplicate check below, so a configured storage also named "Card" makes the
    // config fail.
    if (v.value("card", false)) {
        StorageConfig card;
        card.description = "Card";
        card.capacity = 64ull << 30;
        card.free = 60ull << 30;
        c.storages.push_back(card);
    }
    // Every pair is compared once; descriptions must differ exactly, with case counted.
    for (size_t i = 0; i < c.storages.size(); ++i) {
        for (size_t k = 0; k < i; ++k) {
            if (c.storages[k].description == c.storages[i].description) {
                error = "two storages named " + c.storages[i].description;
                return false;
            }
        }
    }
    if (v.contains("mtpExtension")) {
        // null clears the extension version, and any text sets it.
        if (v["mtpExtension"].is_null())
            c.extensionVersion.reset();
        else if (v["mtpExtension"].is_string())
            c.extensionVersion = v["mtpExtension"].get<std::string>();
        else {
            error = "mtpExtension must be a version text or null";
            return false;
        }
    }
    if (v.contains("mtpExtensionId") && v["mtpExtensionId"].is_number_unsigned())
        c.vendorExtensionId = v["mtpExtensionId"].get<std::uint32_t>();
    if (v.contains("mtpExtensionVersion") && v["mtpExtensionVersion"].is_number_unsigned())
        c.vendorExtensionVersion = v["mtpExtensionVersion"].get<std::uint16_t>();
    for (auto [key, field] : {std::pair{"mtpModelName", &c.modelName},
                              {"baseModel", &c.baseModel},
                              {"platformVersion", &c.platformVersion}}) {
        if (v.contains(key) && v[key].is_string()) *field = v[key].get<std::string>();
    }
    if (v.contains("profile")) {
        auto mode = v["profile"].is_string() ? profileModeFromName(v["profile"].get<std::string>())
                                             : std::nullopt;
        if (!mode) {
            error = "profile must be \"normal\", \"never\", \"short\" or \"partial\"";
            return false;
        }
        c.profile = *mode;
    }
    for (auto [key, field] : {std::pair{"profileDelayMs", &c.profileDelayMs},
                              {"profileAfterListings", &c.profileAfterListings}}) {
        if (!v.contains(key)) continue;
        // profileDelayMs and profileAfterListings must be whole numbers of at least 0, so 1.5 or
        // -1 is refused.
        if (!v[key].is_number_integer() || v[key].get<int>() < 0) {
            error = std::string(key) + " must be a count";
            return false;
        }
        *field = v[key].get<int>();
    }
    if (v.contains("userData") && v["userData"].is_boolean())
        c.userData = v["userData"].get<bool>();
    return true;
}

json mtpToJson(const MtpPhoneConfig& c) {
    json storages = json::array();
    for (const auto& s : c.storages)
        storages.push_back(
            {{"description", s.description}, {"capacity", s.capacity}, {"free", s.free}});
    return json{{"mtp", c.enabled},
                {"storages", storages},
                {"mtpExtension", c.extensionVersion ? json(*c.extensionVersion) : json(nullptr)},
                {"profile", profileModeName(c.profile)},
                {"profileDelayMs", c.profileDelayMs},
                {"profileAfterListings", c.profileAfterListings},
                {"platformVersion", c.platformVersion}};
}

}  // namespace brx::phonesim
