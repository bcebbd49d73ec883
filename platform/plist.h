#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace brx {

// XML property lists (dict, array, string, integer, real, true/false, data, date) mapped onto
// JSON values: dict -> object, array -> array, integer/real/bool as such, string/date -> string,
// data -> base64 string. Unreadable or malformed input gives no value.
std::optional<nlohmann::json> parsePlist(const std::string& xml);
std::optional<nlohmann::json> readPlistFile(const std::string& path);
std::string serializePlist(const nlohmann::json& value);
bool writePlistFile(const std::string& path, const nlohmann::json& value);
// The string value of a key of a dictionary plist file, or empty.
std::string plistString(const std::string& path, const std::string& key);

}  // namespace brx
