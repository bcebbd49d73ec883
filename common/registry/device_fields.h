#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "platform/archive.h"

namespace brx::registry_detail {

// The text fields of a record type, by key.
template <typename D>
using TextFields = std::vector<std::pair<const char*, std::string D::*>>;

template <typename D>
void archiveTexts(const D& d, const TextFields<D>& fields, nlohmann::json& out) {
    for (const auto& [key, member] : fields) out[key] = d.*member;
}

template <typename D>
void readTexts(D& d, const TextFields<D>& fields, const nlohmann::json& in) {
    for (const auto& [key, member] : fields) d.*member = jsonString(in, key);
}

// Texts by key only: anything else in a stored dictionary is dropped.
inline nlohmann::json textDictionary(const nlohmann::json& in, const char* key) {
    nlohmann::json out = nlohmann::json::object();
    if (!in.is_object() || !in.contains(key) || !in[key].is_object()) return out;
    for (const auto& [k, v] : in[key].items()) {
        if (v.is_string()) out[k] = v;
    }
    return out;
}

}  // namespace brx::registry_detail
