#pragma once
#include <string>

#include "common/settings/endpoints.h"

namespace brx {

struct Configuration;

// A host and port to check for internet access.
struct WebHost {
    std::string host;  // name or address, IPv6 without brackets
    std::string port;  // from the URL, else the scheme's (443 for https, 80 for http)
};

// Host and port of an "scheme://host[:port]/path" URL; an empty host when the URL has none.
WebHost webHostOfUrl(const std::string& url);

// The maker's web host that the applications check before talking to the servers: the host of
// the firmware server endpoints of `kind`, as they resolve, so BRX_SERVER_BASE_URL moves it too.
WebHost makerWebHost(ServerKind kind, const Configuration& config);

}  // namespace brx
