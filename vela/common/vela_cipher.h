#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/bytes.h"

namespace brx {

// The fixed cipher key shared by both plugins and both hosts.
inline constexpr const char* kVelaCipherKey = "7302918465730291";

// AES-128 ECB with PKCS#7 padding under the fixed key; no value on any cipher error.
std::optional<Bytes> velaEncrypt(const Bytes& data);
std::optional<Bytes> velaDecrypt(const Bytes& data);
// Two lower-case hex digits per byte; no value for empty input.
std::optional<std::string> velaHexEncode(const Bytes& data);
// Parameter blobs: the dictionary archived, then encrypted. No value when either step fails;
// decrypting gives no value unless the result is a dictionary.
std::optional<Bytes> velaEncryptDictionary(const nlohmann::json& dictionary);
std::optional<nlohmann::json> velaDecryptDictionary(const Bytes& data);

}  // namespace brx
