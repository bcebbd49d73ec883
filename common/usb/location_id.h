#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace brx {

// The USB location id of a device: the bus number in the top byte, then one nibble per port level
// from the top of the port path ("1-2.3" on bus 1 gives 0x01230000). None when a port number
// doesn't fit a nibble, the path is deeper than six levels, or the name isn't "<bus>-<ports>".
std::optional<std::uint32_t> locationIdFromDeviceName(const std::string& sysfsName);
// Written as on every plugin parameter: upper-case hexadecimal without prefix.
std::string formatLocationId(std::uint32_t locationId);
// The reverse of formatLocationId; none for text that isn't hexadecimal.
std::optional<std::uint32_t> parseLocationId(const std::string& text);

}  // namespace brx
