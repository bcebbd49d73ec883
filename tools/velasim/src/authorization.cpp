/*
 * Parses "ZUV" Authorization values and supplies the field orders and the log digest that request
 * checks compare them with. parseZuvAuthorization reads the text left to right into an ordered
 * list of name/value pairs. has, get and names search that list linearly, so with duplicate names
 * the first one wins, and names keeps the original order, duplicates included. The two field-name
 * lists are built once as function statics and returned by reference.
 */
#include "tools/velasim/src/authorization.h"

#include "vela/common/request_security.h"

namespace brx::velasim {

bool ZuvAuthorization::has(const std::string& name) const {
    for (const auto& f : fields)
        if (f.first == name) return true;
    return false;
}

std::string ZuvAuthorization::get(const std::string& name) const {
    for (const auto& f : fields)
        if (f.first == name) return f.second;
    return {};
}

std::vector<std::string> ZuvAuthorization::names() const {
    std::vector<std::string> out;
    for (const auto& f : fields) out.push_back(f.first);
    return out;
}

std::optional<ZuvAuthorization> parseZuvAuthorization(const std::string& value) {
    // The prefix must match exactly, including case and the single space, and fields start at
    // index 4.
    if (value.rfind("ZUV ", 0) != 0) return std::nullopt;
    ZuvAuthorization out;
    size_t i = 4;
    while (i < value.size()) {
        size_t eq = value.find('=', i);
        // Rejects a missing "=", an empty name (eq == i) and a value that does not open with a
        // quote. A value cannot hold a quote, since the next quote closes it.
        if (eq == std::string::npos || eq == i || eq + 1 >= value.size() || value[eq + 1] != '"')
            return std::nullopt;
        size_t close = value.find('"', eq + 2);
        if (close == std::string::npos) return std::nullopt;
        // Example: for ZUV nonce="ab",nc="1" the first pass stores ("nonce","ab") and moves i onto
        // the comma.
        out.fields.emplace_back(value.substr(i, eq - i), value.substr(eq + 2, close - eq - 2));
        i = close + 1;
        if (i == value.size()) break;
        if (value[i] != ',') return std::nullopt;
        ++i;
        if (i == value.size()) return std::nullopt;  // a trailing comma
    }
    if (out.fields.empty()) return std::nullopt;
    return out;
}

const std::vector<std::string>& signedFieldNames() {
    static const std::vector<std::string> names = {"nonce", "signature", "nc",
                                                   "type",  "auth",      "realm"};
    return names;
}

const std::vector<std::string>& logFieldNames() {
    static const std::vector<std::string> names = {"nonce", "signature", "nc", "type", "realm"};
    return names;
}

std::string logDigestSignature(const std::string& clientNonce, const std::string& latestVersion) {
    std::string ha1 = getMD5Hash("auth:" + clientNonce + ":00000001");
    std::string ha2 = getMD5Hash("interface:" + latestVersion);
    return getMD5Hash(ha1 + ":ZUV:" + ha2);
}

}  // namespace brx::velasim
