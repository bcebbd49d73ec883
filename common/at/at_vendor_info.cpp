/*
 * Reads vendor answers. supportVela and batteryInfo cut the body out with getBodyString, so they
 * need the echo, body and OK shape, while pfsInfo and wavespace search the raw answer text.
 * Outputs passed by reference are written only for the fields that are found.
 */
#include "common/at/at_vendor_info.h"

#include <cstdlib>

#include "common/at/at_body.h"
#include "common/at/at_text.h"

namespace brx::at {

namespace {

std::int64_t decimal(const std::string& text) {
    return std::strtoll(text.c_str(), nullptr, 10);
}

void removeAll(std::string& text, std::string_view what) {
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos))
        text.erase(pos, what.size());
}

}  // namespace

bool supportVela(std::string_view answer) {
    std::string body;
    if (!getBodyString(answer, "AT+SUPPORTVELA?", "\n", body)) return false;
    auto pieces = split(body, ":");
    // The key must match exactly, with no spaces around it, while the value is trimmed and then
    // compared case-sensitively.
    if (pieces.size() < 2 || pieces[0] != "+SUPPORTVELA") return false;
    return trim(pieces[1]) == "TRUE";
}

bool batteryInfo(std::string_view answer, int& level, int& voltage) {
    std::string body;
    if (!getBodyString(answer, "AT+BATGETLEVEL?", "\n", body)) return false;
    // Fields are split at single spaces, so "BATGETLEVEL=80 VOLT=4100" gives level 80 and voltage
    // 4100. When only one of the two fields is found, it is still written, but the result is
    // false.
    auto pieces = split(trim(body), " ");
    if (pieces.size() < 2) return false;
    bool haveLevel = false, haveVoltage = false;
    for (auto& piece : pieces) {
        auto kv = split(piece, "=");
        if (kv.size() != 2) continue;
        if (kv[0] == "BATGETLEVEL") {
            level = std::atoi(kv[1].c_str());
            haveLevel = true;
        } else if (kv[0] == "VOLT") {
            voltage = std::atoi(kv[1].c_str());
            haveVoltage = true;
        }
    }
    return haveLevel && haveVoltage;
}

std::vector<std::string> pfsInfo(std::string_view answer) {
    std::string text(answer);
    for (std::string_view what : {"AT+PFS?", "+EPFS:", "+PFS:", "\r\n\r\nOK"})
        removeAll(text, what);
    return split(trim(text), ";");
}

void wavespace(std::string_view answer, std::int64_t& filespace, std::int64_t& smsspace,
               std::int64_t& myfilespace, std::int64_t& downspace, int& partitioncount) {
    auto halves = split(answer, "?");
    if (halves.size() < 2 || halves[1].find("FS:") == std::string::npos) return;
    auto parts = split(trim(halves[1]), ":");
    if (parts.size() < 2) return;
    auto pieces = split(parts[1], ";");
    int count = 0;
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        if (pieces[i] == "1111111111") ++count;
    }
    if (count > 0) partitioncount = count;
    std::int64_t* outputs[] = {&filespace, &smsspace, &myfilespace, &downspace};
    // Piece 0 is skipped, so "AT+FS?\r\nFS:0;100;200;300;400" sets the sizes 100, 200, 300 and 400
    // and leaves partitioncount as it was.
    for (size_t i = 1; i <= 4 && i < pieces.size(); ++i) *outputs[i - 1] = decimal(trim(pieces[i]));
}

}  // namespace brx::at
