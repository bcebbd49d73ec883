#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brx {

// 16 characters chosen by the logic check: for each of the first 16 nonce characters, its low four
// bits index the key (repeated until it has at least 16 characters). An empty key, or a nonce
// shorter than 16 characters, gives an empty text (and a log line) instead of running off the end.
std::string makeLogicCheckWithKey(const std::string& key, const std::string& nonce);
// The key is the file name up to its first '.', cut to its last 16 characters.
std::string makeLogicCheckWithFileName(const std::string& fileName, const std::string& nonce);

// `length` characters of [a-zA-Z0-9], from the process generator reseeded with the time in seconds.
std::string getRandomString(int length);
// 32 lower-case hex digits: MD5 of the text's UTF-8 bytes.
std::string getMD5Hash(const std::string& text);
// 16 characters from "0123456789ABCDEF..." indexed modulo 16 (so only 0-9 and A-F occur).
std::string makeAlphaNumber16();

// The "Authorization" header value of scheme "ZUV": fields name="value" joined by commas.
std::string zuvAuthorization(const std::vector<std::pair<std::string, std::string>>& fields);
// The four forms of the header.
std::string authorizationForNonceRequest();
std::string authorizationForInformAndInit(const std::string& signature);
std::string authorizationForDownload(const std::string& initNonce, const std::string& signature);
std::string authorizationForLog(const std::string& clientNonce, const std::string& digest);

}  // namespace brx
