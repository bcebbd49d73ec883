/*
 * Builds the parts used to sign the plugins' requests. These are the 16-character logic check,
 * picked from a key by a nonce; random strings and MD5 digests; and the values of the ZUV
 * Authorization header. Each header form fixes the field order. It fills only nonce and signature,
 * plus constant nc, type and realm in the log form.
 */
#include "vela/common/request_security.h"

#include <cstdlib>
#include <ctime>

#include "common/crypto/aes.h"
#include "platform/log.h"

namespace brx {

std::string makeLogicCheckWithKey(const std::string& srcKey, const std::string& nonce) {
    if (srcKey.empty()) {
        logLine("[ERROR] makeLogicCheckWithKey srcKey is nil!!!");
        return {};
    }
    if (nonce.size() < 16) {
        logf("[ERROR] makeLogicCheckWithKey nonce too short (%zu)", nonce.size());
        return {};
    }
    std::string key = srcKey;
    while (key.size() < 16) key += key;
    std::string result;
    // The low nibble gives an index from 0 to 15, always inside the key of 16 or more characters.
    // For example, '1' (0x31) and 'A' (0x41) both pick index 1, and 'p' (0x70) picks index 0.
    for (size_t i = 0; i < 16; ++i) result += key[static_cast<unsigned char>(nonce[i]) & 0x0F];
    logf("makeLogicCheckWithKey %s", result.c_str());
    return result;
}

std::string makeLogicCheckWithFileName(const std::string& fileName, const std::string& nonce) {
    // With no '.', find returns npos and substr keeps the whole name. Only the first '.' counts,
    // so "ABC.zip.enc4" gives "ABC".
    std::string key = fileName.substr(0, fileName.find('.'));
    // Keeps the last 16 characters: "ABCDEFGHIJKLMNOPQRST" (20 characters) becomes
    // "EFGHIJKLMNOPQRST".
    if (key.size() > 16) key = key.substr(key.size() - 16);
    logf("makeLogicCheckWithKey %s / %s", key.c_str(), nonce.c_str());
    return makeLogicCheckWithKey(key, nonce);
}

std::string getRandomString(int length) {
    static const char* letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // The process-wide generator is reseeded on every call. Calls within the same second therefore
    // return the same string, and the reseed also resets the sequence that makeAlphaNumber16 draws
    // from.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    std::string out;
    // 62 is the number of letters and digits in the table, so every character can be chosen.
    for (int i = 0; i < length; ++i) out += letters[std::rand() % 62];
    return out;
}

std::string getMD5Hash(const std::string& text) {
    return md5Hex(text);
}

std::string makeAlphaNumber16() {
    static const char* table = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string out;
    for (int i = 0; i < 16; ++i) out += table[std::rand() % 16];
    logf("makeAlphaNumber16 %s", out.c_str());
    return out;
}

std::string zuvAuthorization(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out = "ZUV ";
    for (size_t i = 0; i < fields.size(); ++i) {
        // Fields are joined by a bare comma with no space. Values are inserted exactly as given.
        if (i) out += ",";
        out += fields[i].first + "=\"" + fields[i].second + "\"";
    }
    return out;
}

std::string authorizationForNonceRequest() {
    return zuvAuthorization(
        {{"nonce", ""}, {"signature", ""}, {"nc", ""}, {"type", ""}, {"auth", ""}, {"realm", ""}});
}

std::string authorizationForInformAndInit(const std::string& signature) {
    return zuvAuthorization({{"nonce", ""},
                             {"signature", signature},
                             {"nc", ""},
                             {"type", ""},
                             {"auth", ""},
                             {"realm", ""}});
}

std::string authorizationForDownload(const std::string& initNonce, const std::string& signature) {
    return zuvAuthorization({{"nonce", initNonce},
                             {"signature", signature},
                             {"nc", ""},
                             {"type", ""},
                             {"auth", ""},
                             {"realm", ""}});
}

std::string authorizationForLog(const std::string& clientNonce, const std::string& digest) {
    // The log form has five fields, with no "auth" field, unlike the six of the other forms.
    return zuvAuthorization({{"nonce", clientNonce},
                             {"signature", digest},
                             {"nc", "00000001"},
                             {"type", "auth"},
                             {"realm", "interface"}});
}

}  // namespace brx
