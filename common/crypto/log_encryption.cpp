/*
 * Encrypts log lines and small dictionary files with AES-128 ECB under the fixed text key and
 * writes the results as lower-case hex. HVDLOG formats a line, encrypts it and logs only the hex;
 * dictionaries are encrypted entry by entry, key and value alike, and stored in an archive file
 * under one archive key, and reading reverses each step. Two hex decoders exist, a strict free
 * function and the lenient LogEncryption::decodeHexString. ZDRijndael wraps AES-CBC, checking its
 * parameters first and logging failures.
 */
#include "common/crypto/log_encryption.h"

#include <cstdarg>

#include "common/crypto/aes.h"
#include "platform/archive.h"
#include "platform/log.h"

namespace brx {

std::optional<Bytes> AES128Encrypt(const Bytes& data) {
    // The key is rebuilt from the fixed text on every call through keyFromText.
    return aesEcbEncrypt(keyFromText(kFixedLogKey), data);
}

std::optional<Bytes> AES128Decrypt(const Bytes& data) {
    return aesEcbDecrypt(keyFromText(kFixedLogKey), data);
}

std::optional<std::string> hexEncode(const Bytes& data) {
    // Empty input gives no value here, while LogEncryption::hexEncode returns an empty string.
    if (data.empty()) return std::nullopt;
    return LogEncryption::hexEncode(data);
}

static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<Bytes> hexDecode(const std::string& hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    Bytes out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        // Digits of either case are accepted: "6A" gives 0x6a, and a non-hex digit fails the whole
        // text.
        int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

void HVDLOG(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatv(format, args);
    va_end(args);
    auto enc = AES128Encrypt(toBytes(text));
    // If encryption fails the line is dropped, so nothing is ever written in clear.
    if (!enc) return;
    logLine(LogEncryption::hexEncode(*enc));
}

// --- LogEncryption ---

void LogEncryption::logEncryption(const std::string& text, Flavor flavor) {
    // Wren returns before encrypting anything; the updater logs the hex after a fixed prefix.
    if (flavor == Flavor::Wren) return;
    auto enc = AES128Encrypt(toBytes(text));
    if (enc) logf("BRX_KITE_BOOTSTRAP = %s", hexEncode(*enc).c_str());
}

int LogEncryption::logEncryptionDic(const TextDictionary& dic) {
    // Logs the count first, then one line per entry holding the encrypted "key = value", or an
    // empty text when encryption fails.
    logf("keyCount : %i", static_cast<int>(dic.size()));
    for (const auto& [k, v] : dic) {
        auto enc = AES128Encrypt(toBytes(k + " = " + v));
        logf("textDic : %s", enc ? hexEncode(*enc).c_str() : "");
    }
    return static_cast<int>(dic.size());
}

std::optional<Bytes> LogEncryption::AES128EncryptWithKey(const std::string& key, const Bytes& d) {
    return aesEcbEncrypt(keyFromText(key), d);
}

std::optional<Bytes> LogEncryption::AES128DecryptWithKey(const std::string& key, const Bytes& d) {
    return aesEcbDecrypt(keyFromText(key), d);
}

std::string LogEncryption::hexEncode(const Bytes& data) {
    return lowerHex(data);
}

Bytes LogEncryption::decodeHexString(const std::string& hex) {
    auto nibble = [](char c) {
        unsigned v = static_cast<unsigned char>(c);
        // Characters above '@' get 9 added before the low four bits are kept: 'a' (0x61) gives
        // 0x6a, so 0xa; 'F' (0x46) gives 0x4f, so 0xf; '7' stays 7. Non-hex characters still yield
        // some nibble instead of failing.
        return static_cast<std::uint8_t>((c > '@' ? v + 9 : v) & 0x0F);
    };
    Bytes out;
    out.reserve(hex.size() / 2);
    // The loop stops while a pair is still whole, so an odd last digit is dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    return out;
}

std::string LogEncryption::aesDecryptString(const std::string& hex) {
    auto plain = AES128Decrypt(decodeHexString(hex));
    // Text that does not decrypt comes back empty, the same as an empty plaintext.
    return plain ? toString(*plain) : std::string();
}

static std::string encryptText(const std::string& text) {
    auto enc = AES128Encrypt(toBytes(text));
    return enc ? LogEncryption::hexEncode(*enc) : std::string();
}

TextDictionary LogEncryption::logEncryptionDicToFile(const TextDictionary& dic) {
    TextDictionary out;
    // Keys and values are encrypted separately; ECB under one key is deterministic, so the same
    // name always gives the same stored key.
    for (const auto& [k, v] : dic) out[encryptText(k)] = encryptText(v);
    return out;
}

TextDictionary LogEncryption::logDecryptionDicFromFile(const TextDictionary& dic) {
    TextDictionary out;
    // Each stored key and value is decrypted; any that fails becomes an empty string.
    for (const auto& [k, v] : dic) out[aesDecryptString(k)] = aesDecryptString(v);
    return out;
}

bool LogEncryption::dicConvertAndWriteToFile(const TextDictionary& dic, const std::string& path) {
    nlohmann::json inner = nlohmann::json::object();
    // The encrypted pairs form one JSON object, which is written under the archive key.
    for (const auto& [k, v] : logEncryptionDicToFile(dic)) inner[k] = v;
    return writeArchiveFile(path, {{kEncryptedDictionaryArchiveKey, inner}});
}

std::optional<TextDictionary> LogEncryption::readFromFileAndConvertData(const std::string& path) {
    auto root = readArchiveFile(path);
    // No value when the file cannot be read, its root is not an object, or the archive key is
    // missing or not an object; entries whose value is not a string are skipped.
    if (!root || !root->is_object()) return std::nullopt;
    auto it = root->find(kEncryptedDictionaryArchiveKey);
    if (it == root->end() || !it->is_object()) return std::nullopt;
    TextDictionary enc;
    for (auto e = it->begin(); e != it->end(); ++e)
        if (e.value().is_string()) enc[e.key()] = e.value().get<std::string>();
    return logDecryptionDicFromFile(enc);
}

// --- ZDRijndael ---

static bool validCbcParameters(const Bytes& key, const Bytes& iv) {
    // Accepts AES key sizes of 16, 24 or 32 bytes and a vector of at least 16 bytes; otherwise
    // logs -1 and refuses.
    bool ok = (key.size() == 16 || key.size() == 24 || key.size() == 32) && iv.size() >= 16;
    if (!ok) logf("CCCryptorCreate error = %d", -1);
    return ok;
}

std::optional<Bytes> ZDRijndael::encrypt(const Bytes& data, const Bytes& key, const Bytes& iv) {
    // Empty data is refused before the parameters are checked.
    if (data.empty()) {
        logLine("empty decrypt data");
        return std::nullopt;
    }
    if (!validCbcParameters(key, iv)) return std::nullopt;
    auto out = aesCbcEncrypt(key, iv, data);
    if (!out) logf("CCCryptorFinal error = %d", -1);
    return out;
}

std::optional<Bytes> ZDRijndael::decrypt(const Bytes& data, const Bytes& key, const Bytes& iv) {
    if (data.empty()) {
        logLine("empty decrypt data");
        return std::nullopt;
    }
    if (!validCbcParameters(key, iv)) return std::nullopt;
    auto out = aesCbcDecrypt(key, iv, data);
    if (!out) logf("CCCryptorFinal error = %d", -1);
    return out;
}

Bytes SHA256(const std::string& text) {
    // Hashes the text's bytes as they are held, giving 32 bytes.
    return sha256(toBytes(text));
}

}  // namespace brx
