#pragma once
#include <string>

namespace brx {

// The client's IPv4 address as the inform request reports it: the first address of this host
// with four "."-separated parts that does not begin with "127"; empty when there is none. The
// first call of a process also notes the interface that the first address is scoped to.
std::string getCurrentIP();

// The MAC address ("AA:BB:..." upper-case) of the Ethernet interface noted by getCurrentIP, or,
// while none is known, of the next Ethernet interface on each call; empty when none was found.
std::string getHWAddresses();

// Whether an address text is one the inform request may report: four "."-separated parts, not
// beginning with "127".
bool isUsableIPv4(const std::string& address);

}  // namespace brx
