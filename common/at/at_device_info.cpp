/*
 * Builds a key-to-value map of device properties from "+DEVCONINFO" bodies. parse and
 * getDevConInfo first cut the body out of a whole answer with getBodyString. parseDeviceInfo and
 * getDevConInfo then pass the item text to parseItems, and they differ in how much text after the
 * colon they take.
 */
#include "common/at/at_device_info.h"

#include "common/at/at_body.h"
#include "common/at/at_text.h"
#include "platform/log.h"

namespace brx::at {

namespace {

// Items "KEY(value)" separated by ";"; items without "(" are skipped.
DeviceProperties parseItems(std::string_view items) {
    DeviceProperties properties;
    for (auto& raw : split(items, ";")) {
        // For example, "MN(SM-X);VER(1.0))" gives MN = SM-X and VER = 1.0. A later duplicate key
        // overwrites an earlier one, and text after a second "(" in an item is dropped.
        auto pieces = split(trim(raw), "(");
        if (pieces.size() < 2) continue;
        std::string_view value = pieces[1];
        auto first = value.find_first_not_of(')');
        auto last = value.find_last_not_of(')');
        properties[pieces[0]] = first == std::string_view::npos
                                    ? std::string()
                                    : std::string(value.substr(first, last - first + 1));
    }
    return properties;
}

}  // namespace

std::optional<DeviceProperties> parseDeviceInfo(std::string_view text) {
    auto pieces = split(text, ":");
    // Only the text between the first and second colon is read, so a value holding a colon is cut
    // there.
    if (pieces.size() < 2) return std::nullopt;
    if (trim(pieces[1]).empty()) return std::nullopt;
    logLine("parseDeviceInfo................");
    return parseItems(pieces[1]);
}

std::optional<DeviceProperties> parseProfileInfo(std::string_view) {
    return std::nullopt;
}

std::optional<DeviceProperties> parseDEVCONINFOResponse(std::string_view body) {
    if (startsWithIgnoringCase(body, "+DEVCONINFO")) return parseDeviceInfo(body);
    if (startsWithIgnoringCase(body, "+PROF") || startsWithIgnoringCase(body, "+SYNCML"))
        return parseProfileInfo(body);
    return std::nullopt;
}

std::optional<DeviceProperties> parse(std::string_view answer, std::string_view sentATCommand,
                                      std::string_view delimeter) {
    std::string body;
    if (!getBodyString(answer, sentATCommand, delimeter, body)) return std::nullopt;
    return parseDEVCONINFOResponse(body);
}

std::optional<DeviceProperties> getDevConInfo(std::string_view answer) {
    std::string body;
    if (!getBodyString(answer, "AT+DEVCONINFO", "\n", body)) return std::nullopt;
    if (!startsWith(body, "+DEVCONINFO")) return std::nullopt;
    auto colon = body.find(':');
    if (colon == std::string::npos) return std::nullopt;
    // Unlike parseDeviceInfo, this takes everything after the first colon, and its "+DEVCONINFO"
    // prefix test is case-sensitive.
    return parseItems(std::string_view(body).substr(colon + 1));
}

}  // namespace brx::at
