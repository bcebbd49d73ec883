#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brx::velasim {

// An "Authorization" value of the scheme "ZUV": "ZUV " then name="value" fields joined by commas.
struct ZuvAuthorization {
    std::vector<std::pair<std::string, std::string>> fields;

    bool has(const std::string& name) const;
    std::string get(const std::string& name) const;  // empty when absent
    std::vector<std::string> names() const;
};

// No value when the text is not of that form.
std::optional<ZuvAuthorization> parseZuvAuthorization(const std::string& value);

// The fields of the nonce, inform, init and production download requests, in order.
const std::vector<std::string>& signedFieldNames();
// The fields of the download log request, in order ("auth" is absent there).
const std::vector<std::string>& logFieldNames();

// The download log's digest signature: MD5("<HA1>:ZUV:<HA2>") with HA1 = MD5("auth:<client
// nonce>:00000001") and HA2 = MD5("interface:<latest version>"), all lower-case hex.
std::string logDigestSignature(const std::string& clientNonce, const std::string& latestVersion);

}  // namespace brx::velasim
