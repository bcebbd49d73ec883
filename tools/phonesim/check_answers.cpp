/*
 * Converts download-mode device-check answers between JSON, the CheckAnswer form and the bytes a
 * simulated phone sends. JSON is validated into a kind plus fields, layouts are packed
 * little-endian into zero-filled buffers, and the Default kind is resolved per command from the
 * phone's configuration: "DVIF" gets a text line and any other command a second-layout answer.
 */
#include "tools/phonesim/check_answers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tools/phonesim/phone_config.h"

namespace brx::phonesim {

using nlohmann::json;

namespace {

// Little-endian stores into a buffer already sized by the caller; put16 keeps only the low 16 bits
// of v.
void put16(Bytes& out, size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(Bytes& out, size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Accepts JSON integers, cut to 32 bits, or texts in decimal or with a "0x" prefix in hex:
// "0x12340011" parses in base 16, while "12abc", an empty text or a value above 0xFFFFFFFF gives
// none.
std::optional<std::uint32_t> number(const json& v) {
    if (v.is_number_unsigned()) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return static_cast<std::uint32_t>(v.get<std::int64_t>());
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        char* end = nullptr;
        const unsigned long n = std::strtoul(s.c_str(), &end, s.rfind("0x", 0) == 0 ? 16 : 10);
        if (!s.empty() && *end == '\0' && n <= 0xFFFFFFFFul) return static_cast<std::uint32_t>(n);
    }
    return std::nullopt;
}

// Spaces are skipped anywhere, so "11 00" and "1100" both give two bytes; any other non-hex
// character, or an odd count of digits, gives none.
std::optional<Bytes> fromHex(const std::string& text) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Bytes out;
    int high = -1;
    for (char c : text) {
        if (c == ' ') continue;
        const int n = nibble(c);
        if (n < 0) return std::nullopt;
        if (high < 0) {
            high = n;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | n));
            high = -1;
        }
    }
    if (high >= 0) return std::nullopt;
    return out;
}

std::string toHex(const Bytes& bytes) {
    std::string out;
    char buf[4];
    for (auto b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

Bytes layoutBytes(const CheckAnswer& a) {
    if (a.kind == CheckAnswer::Kind::Layout1) {
        // Ten header bytes, the text, then a zero byte left by the zero fill; e.g. text "AB" gives
        // 13 bytes with magic at 0, flag at 4 and state at 8.
        Bytes out(10 + a.text.size() + 1, 0);
        put32(out, 0, kDeviceInfoMagic1);
        put16(out, 4, a.flag);
        put16(out, 8, a.state);
        std::copy(a.text.begin(), a.text.end(), out.begin() + 10);
        return out;
    }
    const bool third = a.kind == CheckAnswer::Kind::Layout3;
    Bytes out(third ? 40 : 36, 0);
    put32(out, 0, third ? kDeviceInfoMagic3 : kDeviceInfoMagic2);
    put32(out, 4, a.flag);
    put32(out, 12, a.custom);
    // The text is cut to 15 bytes so byte 31 stays zero as its terminator; bytes 8 to 11 are never
    // written and stay zero.
    const size_t n = std::min(a.text.size(), kLayoutTextRoom - 1);
    std::copy(a.text.begin(), a.text.begin() + static_cast<std::ptrdiff_t>(n), out.begin() + 16);
    put32(out, 32, a.scan);
    if (third) put32(out, 36, a.classCode);
    return out;
}

}  // namespace

std::optional<CheckAnswer> checkAnswerFromJson(const json& v, std::string& error) {
    CheckAnswer a;
    // Null means silence, the text "default" keeps the Default kind, and any other text is sent as
    // it stands.
    if (v.is_null()) {
        a.kind = CheckAnswer::Kind::None;
        return a;
    }
    if (v.is_string()) {
        if (v.get<std::string>() == "default") return a;
        a.kind = CheckAnswer::Kind::Text;
        a.text = v.get<std::string>();
        return a;
    }
    if (!v.is_object()) {
        error = "an answer must be null, a text or an object";
        return std::nullopt;
    }
    // "hex" takes precedence: an object holding it ignores every other key.
    if (v.contains("hex")) {
        auto bytes = v["hex"].is_string() ? fromHex(v["hex"].get<std::string>()) : std::nullopt;
        if (!bytes) {
            error = "bad hex answer";
            return std::nullopt;
        }
        a.kind = CheckAnswer::Kind::Raw;
        a.raw = *bytes;
        return a;
    }
    if (v.contains("text") && !v["text"].is_string()) {
        error = "the answer text must be a text";
        return std::nullopt;
    }
    // An object without "layout" is plain text, empty when "text" is absent too.
    a.text = v.value("text", "");
    if (!v.contains("layout")) {
        a.kind = CheckAnswer::Kind::Text;
        return a;
    }
    const auto layout = number(v["layout"]);
    if (!layout || *layout < 1 || *layout > 3) {
        error = "layout must be 1, 2 or 3";
        return std::nullopt;
    }
    a.kind = *layout == 1   ? CheckAnswer::Kind::Layout1
             : *layout == 2 ? CheckAnswer::Kind::Layout2
                            : CheckAnswer::Kind::Layout3;
    // Only the keys present overwrite the defaults (scan official, class 18); keys belonging to
    // other layouts are accepted and stored, e.g. "state" with layout 2.
    for (auto [key, field] : {std::pair{"flag", &a.flag},
                              {"state", &a.state},
                              {"custom", &a.custom},
                              {"scan", &a.scan},
                              {"class", &a.classCode}}) {
        if (!v.contains(key)) continue;
        auto n = number(v[key]);
        if (!n) {
            error = std::string("bad number for ") + key;
            return std::nullopt;
        }
        *field = *n;
    }
    // Checked after parsing because number yields 32-bit values, and put16 would drop their high
    // bits.
    if (a.kind == CheckAnswer::Kind::Layout1 && (a.flag > 0xFFFF || a.state > 0xFFFF)) {
        error = "flag and state of the first layout are 16-bit";
        return std::nullopt;
    }
    // The 16 bytes at offset 16 need room for the terminator, so 15 characters at most; the first
    // layout's text has no limit.
    if (a.kind != CheckAnswer::Kind::Layout1 && a.text.size() >= kLayoutTextRoom) {
        error = "the text of layouts 2 and 3 holds at most 15 characters";
        return std::nullopt;
    }
    // Only layout answers reach this check; plain text answers returned earlier may hold a NUL.
    if (a.text.find('\0') != std::string::npos) {
        error = "the answer text holds a NUL";
        return std::nullopt;
    }
    return a;
}

// Writes the forms checkAnswerFromJson reads, so a round trip keeps the kind; layout 1 omits
// custom, scan and class, and layouts 2 and 3 omit state.
json checkAnswerToJson(const CheckAnswer& a) {
    switch (a.kind) {
        case CheckAnswer::Kind::Default:
            return "default";
        case CheckAnswer::Kind::None:
            return nullptr;
        case CheckAnswer::Kind::Text:
            return json{{"text", a.text}};
        case CheckAnswer::Kind::Raw:
            return json{{"hex", toHex(a.raw)}};
        case CheckAnswer::Kind::Layout1:
            return json{{"layout", 1}, {"flag", a.flag}, {"state", a.state}, {"text", a.text}};
        case CheckAnswer::Kind::Layout2:
        case CheckAnswer::Kind::Layout3: {
            json j{{"layout", a.kind == CheckAnswer::Kind::Layout2 ? 2 : 3},
                   {"flag", a.flag},
                   {"custom", a.custom},
                   {"text", a.text},
                   {"scan", a.scan}};
            if (a.kind == CheckAnswer::Kind::Layout3) j["class"] = a.classCode;
            return j;
        }
    }
    return nullptr;
}

std::optional<Bytes> checkAnswerBytes(const CheckAnswer& a, const std::string& command,
                                      const PhoneConfig& phone) {
    // Every kind except Default returns here, whatever the command.
    switch (a.kind) {
        case CheckAnswer::Kind::None:
            return std::nullopt;
        case CheckAnswer::Kind::Text:
            return toBytes(a.text);
        case CheckAnswer::Kind::Raw:
            return a.raw;
        case CheckAnswer::Kind::Layout1:
        case CheckAnswer::Kind::Layout2:
        case CheckAnswer::Kind::Layout3:
            return layoutBytes(a);
        case CheckAnswer::Kind::Default:
            break;
    }
    // Any command other than "DVIF", not only "ROOTING", falls through to the second layout with
    // default flag, custom and the official scan state.
    if (command == "DVIF")
        return toBytes("@#MODEL=" + phone.model + ";SALES=" + phone.salesCode +
                       ";VER=" + phone.version + ";IMEI=" + phone.imei);
    CheckAnswer rooting;
    rooting.kind = CheckAnswer::Kind::Layout2;
    // Model "ABCDEFGHIJ" and sales code "KLM" give "ABCDEFGHIJ_KLM", 14 bytes, kept whole; a
    // 16-byte pair loses its last byte.
    rooting.text = (phone.model + "_" + phone.salesCode).substr(0, kLayoutTextRoom - 1);
    return layoutBytes(rooting);
}

}  // namespace brx::phonesim
