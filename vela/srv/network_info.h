#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace brx {

// What the host's network interfaces show, in the system's order.
struct NetworkInterfaces {
    // Every IPv4 and IPv6 address; IPv6 link-local ones carry "%<interface>".
    std::vector<std::string> addresses;
    struct Ethernet {
        std::string name;
        std::vector<unsigned char> hardwareAddress;
    };
    std::vector<Ethernet> ethernet;
};

// The host's interfaces through getifaddrs (AF_INET, AF_INET6 and AF_PACKET of type Ethernet).
NetworkInterfaces systemNetworkInterfaces();

// The inform request's view of the network. It keeps the search state of one process: the
// interface noted by the first getCurrentIP, and the next Ethernet interface to try while none is
// known. Tests give it a list of interfaces of their own.
class NetworkInfo {
  public:
    explicit NetworkInfo(std::function<NetworkInterfaces()> source = systemNetworkInterfaces)
        : source_(std::move(source)) {}

    // The client's IPv4 address as the inform request reports it: the first address of this host
    // with four "."-separated parts that does not begin with "127"; empty when there is none. The
    // first call also notes the interface that the first address is scoped to.
    std::string getCurrentIP();
    // The MAC address ("AA:BB:..." upper-case) of the Ethernet interface noted by getCurrentIP,
    // or, while none is known, of the next Ethernet interface on each call; empty when none was
    // found.
    std::string getHWAddresses();

    static NetworkInfo& shared();

  private:
    std::function<NetworkInterfaces()> source_;
    std::mutex mutex_;
    bool isTrySearchedDeviceName_ = false;
    std::string networkDeviceName_;
    int nSearchIndexForDeviceName_ = -1;
    std::string networkDeviceNameTemp_;
};

// The process-wide NetworkInfo on the system's interfaces.
inline std::string getCurrentIP() {
    return NetworkInfo::shared().getCurrentIP();
}
inline std::string getHWAddresses() {
    return NetworkInfo::shared().getHWAddresses();
}

// Whether an address text is one the inform request may report: four "."-separated parts, not
// beginning with "127".
bool isUsableIPv4(const std::string& address);

}  // namespace brx
