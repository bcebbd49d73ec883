#include "platform/reachability.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "platform/log.h"

namespace brx {

namespace {

struct AddrInfoFree {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// Whether the kernel has a route to `address`: a datagram socket connect() only picks the route
// and the local address; nothing goes on the wire.
bool hasRoute(const addrinfo& address, bool& socketFailed) {
    int fd = ::socket(address.ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        socketFailed = true;
        return false;
    }
    const bool routed = ::connect(fd, address.ai_addr, address.ai_addrlen) == 0;
    ::close(fd);
    return routed;
}

}  // namespace

std::optional<ReachabilityFlags> SystemReachabilityProbe::flagsForHost(const std::string& host,
                                                                       const std::string& port) {
    if (host.empty()) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int rc =
        ::getaddrinfo(host.c_str(), port.empty() ? nullptr : port.c_str(), &hints, &found);
    if (rc != 0) return 0;  // the name does not resolve: not reachable
    std::unique_ptr<addrinfo, AddrInfoFree> list(found);
    bool socketFailed = false;
    for (const addrinfo* a = list.get(); a; a = a->ai_next)
        if (hasRoute(*a, socketFailed)) return kReachable;
    if (socketFailed) {
        logf("reachability: no socket for %s", host.c_str());
        return std::nullopt;
    }
    return 0;
}

bool isExactlyReachable(const std::optional<ReachabilityFlags>& flags) {
    return flags && *flags == kReachable;
}

}  // namespace brx
