#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace brx::at {

// Device properties read from a phone ("MN", "IMEI", "VER", "HIDVER", ...).
using DeviceProperties = std::map<std::string, std::string>;

// Items "KEY(value)" separated by ";" in the text between the first and the second colon. The last
// item keeps whatever follows its ")" up to the end of the text.
std::optional<DeviceProperties> parseDeviceInfo(std::string_view text);
// "+DEVCONINFO" bodies give their properties; "+PROF", "+SYNCML" and any other body give none.
std::optional<DeviceProperties> parseDEVCONINFOResponse(std::string_view body);
// Profile answers are not read.
std::optional<DeviceProperties> parseProfileInfo(std::string_view text);
// The body of the answer, then parseDEVCONINFOResponse.
std::optional<DeviceProperties> parse(std::string_view answer, std::string_view sentATCommand,
                                      std::string_view delimeter);
// The properties of a whole answer to "AT+DEVCONINFO" (echo, body, OK).
std::optional<DeviceProperties> getDevConInfo(std::string_view answer);

}  // namespace brx::at
