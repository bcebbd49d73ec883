/*
 * Converts sysfs USB device names such as "1-2.3" into packed 32-bit location ids, and ids to and
 * from upper-case hexadecimal text.
 */
#include "common/usb/location_id.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace brx {

namespace {

std::optional<unsigned long> decimalNumber(const std::string& text) {
    // Three digits at most keeps strtoul far from overflow, and empty text rejects names like "1-"
    // or "-2".
    if (text.empty() || text.size() > 3) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    return std::strtoul(text.c_str(), nullptr, 10);
}

}  // namespace

std::optional<std::uint32_t> locationIdFromDeviceName(const std::string& name) {
    auto dash = name.find('-');
    if (dash == std::string::npos) return std::nullopt;
    auto bus = decimalNumber(name.substr(0, dash));
    if (!bus || *bus > 255) return std::nullopt;
    // "3-1.4.15": bus 3 gives 0x03000000, then 1, 4 and 15 fill nibbles at bits 20, 16 and 12,
    // giving 0x0314F000.
    std::uint32_t id = static_cast<std::uint32_t>(*bus) << 24;
    int shift = 20;
    size_t start = dash + 1;
    for (;;) {
        auto dot = name.find('.', start);
        auto port = decimalNumber(name.substr(start, dot == std::string::npos ? dot : dot - start));
        // A seventh level drives shift below zero; an interface suffix as in "1-2:1.0" fails the
        // digit check.
        if (!port || *port == 0 || *port > 15 || shift < 0) return std::nullopt;
        id |= static_cast<std::uint32_t>(*port) << shift;
        shift -= 4;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return id;
}

std::string formatLocationId(std::uint32_t locationId) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", locationId);
    return text;
}

std::optional<std::uint32_t> parseLocationId(const std::string& text) {
    // Eight hex digits is the most a 32-bit id needs, so longer text is refused before strtoul
    // could overflow.
    if (text.empty() || text.size() > 8) return std::nullopt;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}

}  // namespace brx
