/*
 * Turns a download-mode binary answer into a "+ROOTING/..." status line. Answer reads
 * little-endian integers and bounded text from the buffer and yields zero for bytes past the
 * length, so short or empty input never reads outside it. The magic in the first four bytes picks
 * one of two layouts, and small lookup functions map the state, scan and class codes to words.
 */
#include "vela/dev/rooting_response.h"

#include "platform/log.h"

namespace brx {

namespace {

class Answer {
  public:
    Answer(const std::uint8_t* bytes, size_t len) : bytes_(bytes), len_(len) {}
    std::uint32_t u32(size_t at) const {
        // Example: bytes 11 00 34 12 give 0x12340011. The top byte is widened to 32 bits before
        // its shift by 24, so a high byte never lands in the sign bit of an int.
        return byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 |
               static_cast<std::uint32_t>(byte(at + 3)) << 24;
    }
    std::uint16_t u16(size_t at) const {
        return static_cast<std::uint16_t>(byte(at) | byte(at + 1) << 8);
    }
    // The NUL-terminated text at `at`, never reaching `end` (the next field) or past the answer.
    std::string text(size_t at, size_t end) const {
        std::string s;
        // Stops at the first NUL, at `end` or at the answer's length, whichever comes first.
        for (size_t i = at; i < len_ && i < end && bytes_[i] != 0; ++i)
            s.push_back(static_cast<char>(bytes_[i]));
        return s;
    }

  private:
    std::uint32_t byte(size_t at) const { return at < len_ ? bytes_[at] : 0; }
    const std::uint8_t* bytes_;
    size_t len_;
};

const char* stateWord(std::uint16_t state) {
    switch (state) {
        case 0:
            return "OFFICIAL";
        case 1:
            return "KERNEL_CUSTOM";
        case 2:
            return "RECOVERY_CUSTOM";
        case 3:
            return "KERNEL_RECOVERY_CUSTOM";
    }
    return "UNKNOWN";
}

const char* scanWord(std::uint32_t scan) {
    // Only these two exact values have names; any other, zero included, reads as "Custom".
    if (scan == 0xCC000000u) return "Scanning";
    if (scan == 0xFF000000u) return "official";
    return "Custom";
}

const char* classLetter(std::uint32_t code) {
    switch (code) {
        case 1:
            return "E";
        case 2:
            return "N";
        case 3:
            return "P";
        case 4:
            return "Q";
        case 17:
            return "U";
        case 18:
            return "A";
        case 19:
            return "B";
        case 20:
            return "C";
    }
    // Every code not listed, zero included, maps to "F".
    return "F";
}

}  // namespace

std::string parseRootingResponse(const std::uint8_t* bytes, size_t len) {
    const Answer a(bytes, len);
    const std::uint32_t magic = a.u32(0);
    if (magic == 0x12340011u) {
        logf("DDI_MAGIC_1");
        const std::uint16_t flag = a.u16(4);
        // The flag is shown twice, as YES/NO and as its number; the text runs from offset 10 up to
        // the answer's end, and the state is the 16-bit value at 8.
        return format("+ROOTING/%s/%s/%d/%s", a.text(10, len).c_str(), flag ? "YES" : "NO", flag,
                      stateWord(a.u16(8)));
    }
    if (magic == 0x12340012u || magic == 0x12340013u) {
        logf(magic == 0x12340012u ? "DDI_MAGIC_2" : "DDI_MAGIC_3");
        const std::uint32_t flag = a.u32(4);
        // The text field spans offsets 16 to 32, so at most 16 characters; the value at 12 picks
        // the official or custom word, and the one at 32 the scan word.
        std::string text = format("+ROOTING/%s/%s/%d/%s/%s", a.text(16, 32).c_str(),
                                  flag ? "YES" : "NO", static_cast<int>(flag),
                                  a.u32(12) ? "Custom" : "Halvard official", scanWord(a.u32(32)));
        // Only the third magic carries a class code, at offset 36.
        if (magic == 0x12340013u) text += std::string("/") + classLetter(a.u32(36));
        return text;
    }
    logf("NO MAGIC");
    return "Error: magic number error";
}

}  // namespace brx
