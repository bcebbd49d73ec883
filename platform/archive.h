#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/bytes.h"

namespace brx {

// The keyed archive of the system: a JSON value serialised as CBOR. Records archive their fields
// under their own names as keys.
Bytes archiveValue(const nlohmann::json& value);
// No value for bytes that are not a complete CBOR document.
std::optional<nlohmann::json> unarchiveValue(const Bytes& data);
std::optional<nlohmann::json> readArchiveFile(const std::string& path);
// Written atomically.
bool writeArchiveFile(const std::string& path, const nlohmann::json& value);

// Reading helpers that tolerate missing keys and wrong types.
std::string jsonString(const nlohmann::json& object, const std::string& key,
                       const std::string& fallback = {});
bool jsonBool(const nlohmann::json& object, const std::string& key, bool fallback = false);
double jsonNumber(const nlohmann::json& object, const std::string& key, double fallback = 0);

}  // namespace brx
