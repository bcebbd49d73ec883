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

// The text fields that Kite's and Wren's records share in ".devices.info" (each application
// rewrites the file with its own record, so both keep these keys alike).
template <typename D>
TextFields<D> sharedTextFields() {
    return {
        {"deviceModelName", &D::deviceModelName},
        {"version_1", &D::version_1},
        {"deviceModelFullName", &D::deviceModelFullName},
        {"isTrue", &D::isTrue},
        {"version_2", &D::version_2},
        {"version_3", &D::version_3},
        {"localeCode", &D::localeCode},
        {"loadMedia", &D::loadMedia},
        {"deviceVersionUsingSCSI", &D::deviceVersionUsingSCSI},
        {"currentBinayrVersion", &D::currentBinayrVersion},
        {"latestDownloadBinaryFileName", &D::latestDownloadBinaryFileName},
        {"latestDownloadBinaryVersion", &D::latestDownloadBinaryVersion},
        {"status", &D::status},
        {"repairDownloadBinaryFileName", &D::repairDownloadBinaryFileName},
        {"repairDownloadBinaryVersion", &D::repairDownloadBinaryVersion},
        {"repairStatus", &D::repairStatus},
        {"displayVersion", &D::displayVersion},
        {"isLastConenctedWithKite", &D::isLastConenctedWithKite},
    };
}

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
