/*
 * Shared string helpers for the AT answer parsers: trimming, splitting and prefix tests, which
 * return new strings or booleans and leave the input untouched.
 */
#include "common/at/at_text.h"

#include <cctype>

namespace brx::at {

std::string trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(kSpace);
    return std::string(text.substr(first, last - first + 1));
}

std::vector<std::string> split(std::string_view text, std::string_view separator) {
    std::vector<std::string> pieces;
    // An empty separator could never advance, so the whole text comes back as one piece;
    // split("a;;b", ";") gives "a", "" and "b".
    if (separator.empty()) return {std::string(text)};
    size_t start = 0;
    for (;;) {
        auto pos = text.find(separator, start);
        if (pos == std::string_view::npos) break;
        pieces.emplace_back(text.substr(start, pos - start));
        start = pos + separator.size();
    }
    pieces.emplace_back(text.substr(start));
    return pieces;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        // The cast to unsigned char keeps bytes above 0x7F inside the range that std::tolower
        // accepts.
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

}  // namespace brx::at
