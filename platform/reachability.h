#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace brx {

// Reachability of a host by name, checked without sending anything: the name must resolve and the
// kernel must have a route to one of its addresses. The answer is a set of flags in the manner of
// the desktop platforms' reachability services; today only `kReachable` is ever set.
using ReachabilityFlags = std::uint32_t;
inline constexpr ReachabilityFlags kReachable = 2;

class ReachabilityProbe {
  public:
    virtual ~ReachabilityProbe() = default;
    // The flags for `host` ("name", "1.2.3.4" or "::1") and `port` (service number as text).
    // std::nullopt when the check itself could not be made (empty host, no socket).
    virtual std::optional<ReachabilityFlags> flagsForHost(const std::string& host,
                                                          const std::string& port) = 0;
};

// The system's view: getaddrinfo for the name, then connect() of a UDP socket to each resolved
// address in turn. A UDP connect sends no packet; it only asks the kernel for a route (and
// fails, for example, with ENETUNREACH when there is none). `kReachable` when an address
// connects, 0 when the name does not resolve or no address has a route.
class SystemReachabilityProbe final : public ReachabilityProbe {
  public:
    std::optional<ReachabilityFlags> flagsForHost(const std::string& host,
                                                  const std::string& port) override;
};

// The internet check of the applications: the probe answered and its flags are exactly
// `kReachable`, no other bit set.
bool isExactlyReachable(const std::optional<ReachabilityFlags>& flags);

}  // namespace brx
