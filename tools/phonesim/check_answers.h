#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/bytes.h"

namespace brx::phonesim {

struct PhoneConfig;

// Magic numbers of the download-mode device-check answers (little-endian at offset 0).
inline constexpr std::uint32_t kDeviceInfoMagic1 = 0x12340011;
inline constexpr std::uint32_t kDeviceInfoMagic2 = 0x12340012;
inline constexpr std::uint32_t kDeviceInfoMagic3 = 0x12340013;
// Scan states of the second and third layouts.
inline constexpr std::uint32_t kScanScanning = 0xCC000000;
inline constexpr std::uint32_t kScanOfficial = 0xFF000000;
// Room for the text of the second and third layouts (offsets 16 to 31, NUL included).
inline constexpr size_t kLayoutTextRoom = 16;

// What a phone in download mode answers to one raw device-check command ("DVIF", "ROOTING").
//   Default  the phone's own answer: "DVIF" gets "@#MODEL=<model>;SALES=<sales code>;..." and
//            "ROOTING" the second layout with "<model>_<sales code>" as its text
//   None     no answer at all
//   Text     the text as it stands (no terminator)
//   Layout1  magic 0x12340011; u16 flag at 4, u16 state at 8, text at 10 (NUL-terminated)
//   Layout2  magic 0x12340012; u32 flag at 4, u32 custom at 12, text at 16, u32 scan state at 32
//   Layout3  magic 0x12340013; as Layout2, plus u32 class code at 36
//   Raw      the bytes as they stand (odd answers: short ones, unknown magic numbers)
struct CheckAnswer {
    enum class Kind { Default, None, Text, Layout1, Layout2, Layout3, Raw };
    Kind kind = Kind::Default;
    std::uint32_t flag = 0;
    std::uint32_t state = 0;  // Layout1
    std::uint32_t custom = 0;
    std::uint32_t scan = kScanOfficial;
    std::uint32_t classCode = 18;
    std::string text;
    Bytes raw;
};

// From JSON: null (no answer), "default", a plain string (text), {"text": ...},
// {"layout": 1|2|3, "flag", "state", "custom", "text", "scan", "class"} or {"hex": "1100..."}.
// Numbers may be given as numbers or "0x..." texts. None with `error` set on bad input.
std::optional<CheckAnswer> checkAnswerFromJson(const nlohmann::json& value, std::string& error);
nlohmann::json checkAnswerToJson(const CheckAnswer& answer);

// The bytes the phone sends for `command` ("DVIF" or "ROOTING"); none when it stays silent.
std::optional<Bytes> checkAnswerBytes(const CheckAnswer& answer, const std::string& command,
                                      const PhoneConfig& phone);

}  // namespace brx::phonesim
