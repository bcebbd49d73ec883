#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace brx {

// Event tags: device plugin 0x01..0x24, server plugin 0x41..0x62.
enum VelaEventTag : std::int32_t {
    VELADEVICE_CHECK_SUCCESS = 0x01,
    VELADEVICE_CHECK_FAIL = 0x02,
    VELADEVICE_UPLOAD_SUCCESS = 0x10,
    VELADEVICE_UPLOAD_DEC_FAIL = 0x11,
    VELADEVICE_UPLOAD_ZIP_FAIL = 0x12,
    VELADEVICE_UPLOAD_MODE_FAIL = 0x13,
    VELADEVICE_UPLOAD_INIT_FAIL = 0x14,
    VELADEVICE_UPLOAD_SEND_FAIL = 0x15,
    VELADEVICE_UPLOAD_DEC_PRGS = 0x21,
    VELADEVICE_UPLOAD_ZIP_PRGS = 0x22,
    VELADEVICE_UPLOAD_SEND_PRGS = 0x23,
    // Steps of the switch into download mode (value1 steps done of value2), between unpacking
    // and flashing, so the bar moves while the phone is asked to switch and its port is awaited.
    VELADEVICE_UPLOAD_MODE_PRGS = 0x24,
    VELASERVER_INFO_SUCCESS = 0x41,
    VELASERVER_INFO_FAIL = 0x42,
    VELASERVER_DOWNLOAD_SUCCESS = 0x51,
    VELASERVER_DOWNLOAD_FAIL = 0x52,
    VELASERVER_DOWNLOAD_PRGS = 0x53,
    VELASERVER_SENDLOG_SUCCESS = 0x61,
    VELASERVER_SENDLOG_FAIL = 0x62,
};

// The tag's name, or no value for an unknown tag.
std::optional<std::string> velaEventTagName(std::int32_t tag);
// The tag of a name (for the diagnostic tool), or no value.
std::optional<std::int32_t> velaEventTagFromName(const std::string& name);
// Terminal tags end an operation; progress tags do not.
bool velaEventIsTerminal(std::int32_t tag);

}  // namespace brx
