#pragma once
#include <map>
#include <optional>
#include <string>

#include "platform/bytes.h"

namespace brx {

// The fixed 16-character key of log lines and small state files.
inline constexpr const char* kFixedLogKey = "7302918465730291";
// The archive key under which an encrypted dictionary file holds its dictionary.
inline constexpr const char* kEncryptedDictionaryArchiveKey = "MARBLEWORK.Co.Ltd";

// AES-128 ECB with PKCS#7 padding under the fixed key.
std::optional<Bytes> AES128Encrypt(const Bytes& data);
std::optional<Bytes> AES128Decrypt(const Bytes& data);
// Two lower-case hex digits per byte; no value for empty input.
std::optional<std::string> hexEncode(const Bytes& data);
// No value for a text of odd length or with a non-hex digit.
std::optional<Bytes> hexDecode(const std::string& hex);
// Formats, encrypts and writes one log line as hex; nothing is written in clear.
void HVDLOG(const char* format, ...) __attribute__((format(printf, 1, 2)));

using TextDictionary = std::map<std::string, std::string>;

// The encrypted-log class of the agent and its updater.
class LogEncryption {
  public:
    enum class Flavor { Wren, WrenUpdater };
    // Wren: does nothing. Updater: logs "BRX_KITE_BOOTSTRAP = <hex>".
    static void logEncryption(const std::string& text, Flavor flavor = Flavor::Wren);
    static int logEncryptionDic(const TextDictionary& dic);
    static std::optional<Bytes> AES128EncryptWithKey(const std::string& key, const Bytes& data);
    static std::optional<Bytes> AES128DecryptWithKey(const std::string& key, const Bytes& data);
    static std::string hexEncode(const Bytes& data);
    // Lenient: an odd last digit is ignored; letters read as their low four bits plus 9.
    static Bytes decodeHexString(const std::string& hex);
    // Hex text -> decrypted UTF-8 text under the fixed key; empty when it does not decrypt.
    static std::string aesDecryptString(const std::string& hex);
    static TextDictionary logEncryptionDicToFile(const TextDictionary& dic);
    static TextDictionary logDecryptionDicFromFile(const TextDictionary& dic);
    static bool dicConvertAndWriteToFile(const TextDictionary& dic, const std::string& path);
    static std::optional<TextDictionary> readFromFileAndConvertData(const std::string& path);
    // The mutable-dictionary twins of the platform are the same functions here.
    static TextDictionary logEncryptionDicToFileMutableDic(const TextDictionary& d) {
        return logEncryptionDicToFile(d);
    }
    static TextDictionary logDecryptionDicFromFileMutableDic(const TextDictionary& d) {
        return logDecryptionDicFromFile(d);
    }
    static bool dicConvertAndWriteToFileMutableDic(const TextDictionary& d, const std::string& p) {
        return dicConvertAndWriteToFile(d, p);
    }
    static std::optional<TextDictionary> readFromFileAndConvertDataMutableDic(
        const std::string& p) {
        return readFromFileAndConvertData(p);
    }
};

// General AES in CBC mode (key of 16, 24 or 32 bytes; first 16 bytes of the vector).
class ZDRijndael {
  public:
    static std::optional<Bytes> encrypt(const Bytes& data, const Bytes& key, const Bytes& iv);
    static std::optional<Bytes> decrypt(const Bytes& data, const Bytes& key, const Bytes& iv);
};

// SHA-256 digest (32 bytes) of the text's UTF-8 bytes.
Bytes SHA256(const std::string& text);

}  // namespace brx
