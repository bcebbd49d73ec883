/*
 * Checks the text formats of the client's identity fields with simple character-class predicates
 * over the whole string; only isUpgradeDate goes further, rebuilding the date with mktime in local
 * time to spot fields that are out of range.
 */
#include "tools/velasim/src/field_checks.h"

#include <algorithm>

namespace brx::velasim {
namespace {

bool allOf(const std::string& s, bool (*pred)(char)) {
    return std::all_of(s.begin(), s.end(), pred);
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isCapitalOrDigit(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'Z');
}
bool isUpperHex(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'F');
}

}  // namespace

bool isBuyerCode(const std::string& text) {
    return (text.size() == 2 || text.size() == 3) && allOf(text, isCapitalOrDigit);
}

bool isMacAddressText(const std::string& text) {
    if (text.empty()) return true;
    // "XX", "XX:XX", ... up to "XX:XX:XX:XX:XX:XX".
    if (text.size() > 17 || text.size() % 3 != 2) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool separator = i % 3 == 2;
        // Positions 2, 5, 8 ... must be ':' and all others upper-case hex digits, so "ab:CD" fails
        // on the lower case.
        if (separator ? text[i] != ':' : !isUpperHex(text[i])) return false;
    }
    return true;
}

bool isImei(const std::string& text) {
    return (text.size() == 14 || text.size() == 15) && allOf(text, isDigit);
}

bool isUpgradeDate(const std::string& text, std::time_t now) {
    if (text.size() != 14 || !allOf(text, isDigit)) return false;
    // Every field is all digits at this point, so stoi cannot throw; the year is the first four
    // digits, e.g. "20240131235959" gives year 2024, month 01, day 31, 23:59:59.
    auto field = [&](size_t at, size_t length) { return std::stoi(text.substr(at, length)); };
    std::tm t{};
    t.tm_year = field(0, 4) - 1900;
    t.tm_mon = field(4, 2) - 1;
    t.tm_mday = field(6, 2);
    t.tm_hour = field(8, 2);
    t.tm_min = field(10, 2);
    t.tm_sec = field(12, 2);
    // With tm_isdst -1 mktime decides daylight saving itself, so the text is read as local time.
    t.tm_isdst = -1;
    std::tm normalised = t;
    const std::time_t when = std::mktime(&normalised);
    // mktime moves fields that are out of range (month 13, 31 April, hour 24): not a real date.
    if (when == -1 || normalised.tm_year != t.tm_year || normalised.tm_mon != t.tm_mon ||
        normalised.tm_mday != t.tm_mday || normalised.tm_min != t.tm_min ||
        normalised.tm_sec != t.tm_sec)
        return false;
    // The hour is not among the fields compared above, so its range is checked here directly.
    if (t.tm_hour > 23) return false;
    // Allows up to 86400 seconds past now; any earlier date passes.
    return when <= now + 24 * 60 * 60;
}

}  // namespace brx::velasim
