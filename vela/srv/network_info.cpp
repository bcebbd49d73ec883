/*
 * Reads the host's interfaces through getifaddrs and derives the IPv4 address and MAC address that
 * the inform request reports. NetworkInfo keeps its search state under one mutex. The first
 * getCurrentIP that sees any address records the interface named after '%' in the first address.
 * getHWAddresses then returns that interface's MAC or, while no name is recorded, moves one
 * Ethernet interface further on each call.
 */
#include "vela/srv/network_info.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <netinet/in.h>

#include "platform/log.h"

namespace brx {
namespace {

std::string formatMac(const std::vector<unsigned char>& bytes) {
    std::string text;
    // At most six bytes are shown, so longer hardware addresses are cut to six pairs such as
    // "00:1A:2B:3C:4D:5E".
    for (size_t i = 0; i < bytes.size() && i < 6; ++i) {
        if (i) text += ':';
        text += format("%02X", bytes[i]);
    }
    return text;
}

}  // namespace

NetworkInterfaces systemNetworkInterfaces() {
    NetworkInterfaces list;
    ifaddrs* all = nullptr;
    // On failure the list stays empty, so getCurrentIP returns "" and getHWAddresses finds no
    // interface.
    if (getifaddrs(&all) != 0) return list;
    for (ifaddrs* a = all; a; a = a->ifa_next) {
        if (!a->ifa_addr) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (a->ifa_addr->sa_family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
            inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
            list.addresses.emplace_back(text);
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(a->ifa_addr);
            inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
            std::string address = text;
            // Link-local IPv6 addresses depend on their interface, so its name is appended after
            // '%'. getCurrentIP later reads the name back from there.
            if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr)) address += std::string("%") + a->ifa_name;
            list.addresses.push_back(address);
        } else if (a->ifa_addr->sa_family == AF_PACKET) {
            auto* ll = reinterpret_cast<sockaddr_ll*>(a->ifa_addr);
            // Only Ethernet link layers are kept; loopback and other hardware types are skipped.
            if (ll->sll_hatype != ARPHRD_ETHER) continue;
            list.ethernet.push_back({a->ifa_name, std::vector<unsigned char>(
                                                      ll->sll_addr, ll->sll_addr + ll->sll_halen)});
        }
    }
    // The texts and bytes were copied into `list`, so freeing the chain leaves the result intact.
    freeifaddrs(all);
    return list;
}

bool isUsableIPv4(const std::string& address) {
    int dots = 0;
    for (char c : address) dots += c == '.';
    if (dots != 3 || address.find(':') != std::string::npos) return false;
    return address.rfind("127", 0) != 0;
}

NetworkInfo& NetworkInfo::shared() {
    static NetworkInfo info;
    return info;
}

std::string NetworkInfo::getCurrentIP() {
    logLine("[getCurrentIP start]");
    auto list = source_().addresses;
    {
        std::lock_guard lock(mutex_);
        // This runs once per process, on the first call with a non-empty list. Only the front
        // address decides, so an IPv4 front address leaves the name empty for good.
        if (!isTrySearchedDeviceName_ && !list.empty()) {
            isTrySearchedDeviceName_ = true;
            for (size_t i = 0; i < list.size(); ++i)
                logf("NSHost address %d (%s)", static_cast<int>(i), list[i].c_str());
            auto percent = list.front().find('%');
            if (percent != std::string::npos) {
                networkDeviceName_ = list.front().substr(percent + 1);
                logf("Find current network device name=%s", networkDeviceName_.c_str());
            } else {
                logLine("Can't Find current network device name");
            }
        }
    }
    for (const auto& address : list)
        if (isUsableIPv4(address)) return address;
    return {};
}

std::string NetworkInfo::getHWAddresses() {
    logLine("[getHWAddresses start]");
    auto interfaces = source_().ethernet;
    std::lock_guard lock(mutex_);
    // Each call while no name is known moves the index one further; the first call takes it from
    // -1 to 0.
    if (networkDeviceName_.empty()) ++nSearchIndexForDeviceName_;
    std::string mac;
    int count = 0;
    for (const auto& e : interfaces) {
        if (e.name == networkDeviceName_) {
            mac = formatMac(e.hardwareAddress);
            networkDeviceNameTemp_ = e.name;
            break;
        }
        // While no name is known, mac follows every interface passed over. An index past the end
        // therefore returns the last interface's MAC: with two interfaces and index 2, it is the
        // second one's. A known name that matches no interface gives "".
        if (networkDeviceName_.empty()) {
            mac = formatMac(e.hardwareAddress);
            if (count == nSearchIndexForDeviceName_) {
                networkDeviceNameTemp_ = e.name;
                logf("Try %d %s (%s)", count, e.name.c_str(), mac.c_str());
                break;
            }
        }
        ++count;
    }
    logf("[MacAdd:%s]", mac.c_str());
    return mac;
}

}  // namespace brx
