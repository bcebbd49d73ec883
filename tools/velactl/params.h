#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace brx::velactl {

// Builds a plugin parameter dictionary from an optional JSON file and KEY=VALUE pairs (pairs win).
// Values are typed by what the plugin contract says about the key: the string keys stay strings,
// "FactoryBinary", "RepairMode" and "MTPSerial" are booleans, "DelayTime" is a number and
// "BinaryInfo" a dictionary (inline JSON or "@file.json"). Other keys are typed by look: true,
// false, numbers, JSON objects and arrays, else strings. No value, with `error` set, for bad input.
std::optional<nlohmann::json> buildParams(const std::string& paramsFile,
                                          const std::vector<std::string>& pairs,
                                          std::string& error);

// One value typed for its key; no value with `error` set when it cannot be.
std::optional<nlohmann::json> typedValue(const std::string& key, const std::string& text,
                                         std::string& error);

}  // namespace brx::velactl
