/*
 * Builds the plugin parameter object from --params and KEY=VALUE arguments. buildParams starts
 * from an inline JSON object or a JSON file, then applies each pair in order through typedValue.
 * typedValue types the text by the key sets below or, for other keys, by its look. A failure
 * returns no value and leaves a message in the caller's error string.
 */
#include "tools/velactl/params.h"

#include <set>

#include "platform/file_util.h"

namespace brx::velactl {
namespace {

// A key is checked against these sets in the order string, bool, number, dictionary; a key in none
// of them is typed by its text.
const std::set<std::string> kStringKeys = {
    "LocationId",         "ModelName",         "Version",    "LatestVersion",
    "BuyerCode",          "LocalCode",         "IMEI",       "UpgradeMode",
    "WrenVersion",        "KiteVersion",       "ResultCode", "WebDownloadTime",
    "UpdateDownloadTime", "TotalDownloadTime", "FilePath",   "EmergencyCommand"};
const std::set<std::string> kBoolKeys = {"FactoryBinary", "RepairMode", "MTPSerial"};
const std::set<std::string> kNumberKeys = {"DelayTime"};
const std::set<std::string> kDictionaryKeys = {"BinaryInfo"};

std::optional<nlohmann::json> parseJson(const std::string& text) {
    // With exceptions off, bad JSON (empty text included) comes back discarded instead of
    // throwing.
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<nlohmann::json> readJsonFile(const std::string& path, std::string& error) {
    auto data = readFile(path);
    if (!data) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    auto value = parseJson(toString(*data));
    if (!value) error = path + " is not valid JSON";
    return value;
}

std::optional<bool> parseBool(const std::string& text) {
    // The match is case-sensitive, so "True" or "YES" is refused.
    if (text == "true" || text == "1" || text == "yes") return true;
    if (text == "false" || text == "0" || text == "no") return false;
    return std::nullopt;
}

std::optional<double> parseNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    size_t used = 0;
    try {
        // stod must consume the whole text: "5" gives 5, while "5s" stops after one character and
        // is refused; text stod cannot read at all throws and is refused.
        double v = std::stod(text, &used);
        if (used == text.size()) return v;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace

std::optional<nlohmann::json> typedValue(const std::string& key, const std::string& text,
                                         std::string& error) {
    if (kStringKeys.count(key)) return nlohmann::json(text);
    if (kBoolKeys.count(key)) {
        if (auto b = parseBool(text)) return nlohmann::json(*b);
        error = key + " wants true or false, not \"" + text + "\"";
        return std::nullopt;
    }
    if (kNumberKeys.count(key)) {
        if (auto n = parseNumber(text)) return nlohmann::json(*n);
        error = key + " wants a number, not \"" + text + "\"";
        return std::nullopt;
    }
    if (kDictionaryKeys.count(key)) {
        // A leading @ names a file. readJsonFile's own error is kept, and the generic message is
        // used only when parsing gave no object.
        auto value =
            !text.empty() && text[0] == '@' ? readJsonFile(text.substr(1), error) : parseJson(text);
        if (value && value->is_object()) return value;
        if (error.empty()) error = key + " wants a JSON object or @file.json";
        return std::nullopt;
    }
    // Untyped keys go by look: "Count=5" becomes the integer 5, "Ratio=1e3" stays a double because
    // of its 'e', "Tag=[1,2]" becomes an array, and "Name=abc" stays a string.
    if (text == "true" || text == "false") return nlohmann::json(text == "true");
    if (auto n = parseNumber(text)) {
        if (text.find_first_of(".eE") == std::string::npos)
            return nlohmann::json(static_cast<long long>(*n));
        return nlohmann::json(*n);
    }
    if (!text.empty() && (text[0] == '{' || text[0] == '[')) {
        if (auto value = parseJson(text)) return value;
    }
    return nlohmann::json(text);
}

std::optional<nlohmann::json> buildParams(const std::string& paramsFile,
                                          const std::vector<std::string>& pairs,
                                          std::string& error) {
    nlohmann::json params = nlohmann::json::object();
    // Text starting with '{' is the object itself, any other non-empty text is a file path, and an
    // empty string means no base object.
    if (!paramsFile.empty() && paramsFile.front() == '{') {
        // The object itself on the command line (a file name never starts with "{" here).
        auto object = nlohmann::json::parse(paramsFile, nullptr, false);
        if (!object.is_object()) {
            error = "--params: not a JSON object: " + paramsFile;
            return std::nullopt;
        }
        params = object;
    } else if (!paramsFile.empty()) {
        auto file = readJsonFile(paramsFile, error);
        if (!file) return std::nullopt;
        if (!file->is_object()) {
            error = paramsFile + " must hold a JSON object";
            return std::nullopt;
        }
        params = *file;
    }
    for (const auto& pair : pairs) {
        auto eq = pair.find('=');
        // The key ends at the first '=', so "A=b=c" sets A to "b=c". A missing '=' or an empty key
        // is refused, and a later pair overwrites an earlier one or the file's value.
        if (eq == std::string::npos || eq == 0) {
            error = "expected KEY=VALUE, got \"" + pair + "\"";
            return std::nullopt;
        }
        auto value = typedValue(pair.substr(0, eq), pair.substr(eq + 1), error);
        if (!value) return std::nullopt;
        params[pair.substr(0, eq)] = *value;
    }
    return params;
}

}  // namespace brx::velactl
