#pragma once
#include <libusb.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace brx::mtp {

// The interface of a phone that speaks MTP, and its three endpoints.
struct MtpInterface {
    int interfaceNumber = 0;
    int altSetting = 0;
    std::uint8_t bulkIn = 0, bulkOut = 0, interruptIn = 0;
    std::uint16_t maxPacketIn = 512, maxPacketOut = 512;
    bool stillImageClass = true;  // class 6/1/1; false: a vendor-class interface named "MTP"
};

// Picks the MTP interface of a configuration: a still-image interface (class 6, subclass 1,
// protocol 1), or else a vendor-class interface (0xFF) whose name is "MTP"; either needs a
// bulk-in, a bulk-out and an interrupt-in endpoint. `interfaceName` reads a string descriptor
// (it is asked only for vendor-class candidates; an empty text when it can't be read).
std::optional<MtpInterface> matchMtpInterface(
    const libusb_config_descriptor& config,
    const std::function<std::string(std::uint8_t index)>& interfaceName);

}  // namespace brx::mtp
