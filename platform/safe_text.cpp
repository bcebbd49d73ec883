/*
 * Checks and neutralises outside text byte by byte. At each offset, sequenceLength decides whether
 * a well-formed UTF-8 sequence starts there and how long it is. isUtf8 walks the text with it and
 * fails at the first bad offset, so empty text passes. safeText walks it the same way but escapes
 * instead of failing, and after a bad byte it starts again one byte later. jsonLine stands apart
 * and relies on the JSON library's own replacement of bad bytes.
 */
#include "platform/safe_text.h"

#include <cstdio>

namespace brx {
namespace {

// The length of the well-formed UTF-8 sequence at `at`, 0 when the bytes there are not one.
size_t sequenceLength(std::string_view s, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(at);
    if (b0 < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // the allowed range of the second byte
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        length = 2;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        length = 3;
        if (b0 == 0xe0) low = 0xa0;   // overlong
        if (b0 == 0xed) high = 0x9f;  // surrogates
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        length = 4;
        if (b0 == 0xf0) low = 0x90;   // overlong
        if (b0 == 0xf4) high = 0x8f;  // above U+10FFFF
    } else {
        return 0;
    }
    // A lead byte whose sequence would run past the end counts as malformed, so a truncated
    // sequence at the end of the text is escaped one byte at a time.
    if (at + length > s.size()) return 0;
    // Only the second byte has a narrowed range: for example, E0 80 80 fails here because 80 is
    // below A0, which rejects that overlong form.
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xbf) return 0;
    return length;
}

void appendHex(std::string& out, const char* format, unsigned value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, format, value);
    out += buffer;
}

}  // namespace

bool isUtf8(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const size_t length = sequenceLength(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string safeText(std::string_view text, bool keepLineFeeds) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t length = sequenceLength(text, at);
        const auto b0 = static_cast<unsigned char>(text[at]);
        // The lead byte is escaped alone, and each continuation byte after it is then escaped on
        // its own pass, since none of them can start a sequence.
        if (length == 0) {
            appendHex(out, "\\x%02X", b0);
            ++at;
            continue;
        }
        if (length == 1) {
            // Carriage returns and every other C0 byte are escaped even when line feeds are kept.
            if ((b0 < 0x20 && b0 != '\t' && !(b0 == '\n' && keepLineFeeds)) || b0 == 0x7f)
                appendHex(out, "\\x%02X", b0);
            else
                out += static_cast<char>(b0);
        } else if (length == 2 && b0 == 0xc2 && static_cast<unsigned char>(text[at + 1]) < 0xa0) {
            appendHex(out, "\\u%04X", static_cast<unsigned char>(text[at + 1]));  // C1 control
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
    return out;
}

std::string jsonLine(const nlohmann::json& value) {
    // An indent of -1 gives no line breaks, and a line feed inside a string is escaped by the
    // dump, so the result is always one line.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace brx
