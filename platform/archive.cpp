#include "platform/archive.h"

#include "platform/file_util.h"

namespace brx {

using nlohmann::json;

Bytes archiveValue(const json& value) {
    return json::to_cbor(value);
}

std::optional<json> unarchiveValue(const Bytes& data) {
    if (data.empty()) return std::nullopt;
    // The parser reports most errors as a discarded value, but a few (such as an array length
    // beyond memory) still arrive as exceptions.
    try {
        json v = json::from_cbor(data, true, false);
        if (v.is_discarded()) return std::nullopt;
        return v;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<json> readArchiveFile(const std::string& path) {
    auto data = readFile(path);
    if (!data) return std::nullopt;
    return unarchiveValue(*data);
}

bool writeArchiveFile(const std::string& path, const json& value) {
    return writeFileAtomically(path, archiveValue(value));
}

std::string jsonString(const json& o, const std::string& key, const std::string& fallback) {
    if (!o.is_object()) return fallback;
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return fallback;
    return it->get<std::string>();
}

bool jsonBool(const json& o, const std::string& key, bool fallback) {
    if (!o.is_object()) return fallback;
    auto it = o.find(key);
    if (it == o.end()) return fallback;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    return fallback;
}

double jsonNumber(const json& o, const std::string& key, double fallback) {
    if (!o.is_object()) return fallback;
    auto it = o.find(key);
    if (it == o.end() || !it->is_number()) return fallback;
    return it->get<double>();
}

}  // namespace brx
