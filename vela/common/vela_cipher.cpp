/*
 * Wraps AES under the one shared key for raw blobs, hex text and parameter dictionaries. A
 * dictionary goes through archiveValue before encryption and back through unarchiveValue after
 * decryption. Any failure, or a result that is not an object, gives no value.
 */
#include "vela/common/vela_cipher.h"

#include "common/crypto/aes.h"
#include "platform/archive.h"

namespace brx {

std::optional<Bytes> velaEncrypt(const Bytes& data) {
    return aesEcbEncrypt(keyFromText(kVelaCipherKey), data);
}

std::optional<Bytes> velaDecrypt(const Bytes& data) {
    return aesEcbDecrypt(keyFromText(kVelaCipherKey), data);
}

std::optional<std::string> velaHexEncode(const Bytes& data) {
    // Empty input gives no value instead of an empty string.
    if (data.empty()) return std::nullopt;
    return lowerHex(data);
}

std::optional<Bytes> velaEncryptDictionary(const nlohmann::json& dictionary) {
    if (!dictionary.is_object()) return std::nullopt;
    return velaEncrypt(archiveValue(dictionary));
}

std::optional<nlohmann::json> velaDecryptDictionary(const Bytes& data) {
    auto plain = velaDecrypt(data);
    if (!plain) return std::nullopt;
    auto value = unarchiveValue(*plain);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

}  // namespace brx
