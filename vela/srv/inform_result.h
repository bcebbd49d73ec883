#pragma once
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <string>

namespace brx {

// The inform-result dictionary handed to the host and kept for the download: one key per answer
// path (an absent path gives the empty string), plus "nonce" from the answer's NONCE header.
nlohmann::json informResultFromAnswer(const pugi::xml_document& answer, const std::string& nonce);

// Names the server gives us that end up as file names or paths on this computer. Each must stay
// inside the folder it is joined to; an empty value is allowed (the download checks presence).
// Returns the first offending key, or empty when all are safe.
std::string unsafeNameInInformResult(const nlohmann::json& result);

// "model_path" is a path on the server: an optional leading and trailing "/", and components that
// are all safe file names.
bool isSafeModelPath(const std::string& modelPath);

}  // namespace brx
