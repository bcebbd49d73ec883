#include "vela/srv/network_info.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <netinet/in.h>

#include <mutex>
#include <vector>

#include "platform/log.h"

namespace brx {
namespace {

// Process-wide search state (guarded, although its only effect is which interface is reported).
std::mutex gMutex;
bool isTrySearchedDeviceName = false;
std::string networkDeviceName;
int nSearchIndexForDeviceName = -1;
std::string networkDeviceNameTemp;

// The host's addresses in the system's order; IPv6 link-local ones carry "%<interface>".
std::vector<std::string> hostAddresses() {
    std::vector<std::string> list;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return list;
    for (ifaddrs* a = all; a; a = a->ifa_next) {
        if (!a->ifa_addr) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (a->ifa_addr->sa_family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
            inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
            list.emplace_back(text);
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(a->ifa_addr);
            inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
            std::string address = text;
            if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr)) address += std::string("%") + a->ifa_name;
            list.push_back(address);
        }
    }
    freeifaddrs(all);
    return list;
}

std::string formatMac(const unsigned char* bytes, int length) {
    std::string text;
    for (int i = 0; i < length && i < 6; ++i) {
        if (i) text += ':';
        text += format("%02X", bytes[i]);
    }
    return text;
}

}  // namespace

bool isUsableIPv4(const std::string& address) {
    int dots = 0;
    for (char c : address) dots += c == '.';
    if (dots != 3 || address.find(':') != std::string::npos) return false;
    return address.rfind("127", 0) != 0;
}

std::string getCurrentIP() {
    logLine("[getCurrentIP start]");
    auto list = hostAddresses();
    {
        std::lock_guard lock(gMutex);
        if (!isTrySearchedDeviceName && !list.empty()) {
            isTrySearchedDeviceName = true;
            for (size_t i = 0; i < list.size(); ++i)
                logf("NSHost address %d (%s)", static_cast<int>(i), list[i].c_str());
            auto percent = list.front().find('%');
            if (percent != std::string::npos) {
                networkDeviceName = list.front().substr(percent + 1);
                logf("Find current network device name=%s", networkDeviceName.c_str());
            } else {
                logLine("Can't Find current network device name");
            }
        }
    }
    for (const auto& address : list)
        if (isUsableIPv4(address)) return address;
    return {};
}

std::string getHWAddresses() {
    logLine("[getHWAddresses start]");
    std::lock_guard lock(gMutex);
    if (networkDeviceName.empty()) ++nSearchIndexForDeviceName;
    std::string mac;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) == 0) {
        int count = 0;
        for (ifaddrs* a = all; a; a = a->ifa_next) {
            if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET) continue;
            auto* ll = reinterpret_cast<sockaddr_ll*>(a->ifa_addr);
            if (ll->sll_hatype != ARPHRD_ETHER) continue;
            std::string name = a->ifa_name;
            if (name == networkDeviceName) {
                mac = formatMac(ll->sll_addr, ll->sll_halen);
                networkDeviceNameTemp = name;
                break;
            }
            if (networkDeviceName.empty()) {
                mac = formatMac(ll->sll_addr, ll->sll_halen);
                if (count == nSearchIndexForDeviceName) {
                    networkDeviceNameTemp = name;
                    logf("Try %d %s (%s)", count, name.c_str(), mac.c_str());
                    break;
                }
            }
            ++count;
        }
        freeifaddrs(all);
    }
    logf("[MacAdd:%s]", mac.c_str());
    return mac;
}

}  // namespace brx
