#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace brx {

// Text from outside (arguments, file names, phone and server answers) is never trusted to be
// UTF-8 or free of control characters. These put it into a terminal line, a log line or a JSON
// line safely.

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool isUtf8(std::string_view text);

// `text` with every byte that is not part of well-formed UTF-8 written as \xNN and every control
// character (C0, DEL, C1) written as \xNN or \u00NN, so that it cannot garble a terminal or forge
// a line. Tabs stay; line feeds stay when `keepLineFeeds` (a multi-line message of our own).
std::string safeText(std::string_view text, bool keepLineFeeds = true);

// One JSON line: like dump(), but a string that is not UTF-8 gets U+FFFD for its bad bytes
// instead of throwing (nlohmann's type_error.316).
std::string jsonLine(const nlohmann::json& value);

}  // namespace brx
