/*
 * Splits a URL's authority into a host and port, and applies this to the firmware endpoint of a
 * server set to get the host the applications check.
 */
#include "common/settings/web_host.h"

#include "common/settings/configuration.h"

namespace brx {

WebHost webHostOfUrl(const std::string& url) {
    WebHost w;
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) return w;
    const std::string scheme = url.substr(0, schemeEnd);
    const size_t start = schemeEnd + 3;
    const size_t end = url.find_first_of("/?#", start);
    // The authority ends at the first /, ? or #, or at the end of the string.
    std::string authority = url.substr(start, end == std::string::npos ? end : end - start);
    // Everything up to the last @ is user info and is dropped.
    if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    std::string port;
    if (!authority.empty() && authority.front() == '[') {  // [IPv6]:port
        const auto close = authority.find(']');
        if (close == std::string::npos) return w;
        // Example: [::1]:8443 gives port 8443 and host ::1; [::1] alone leaves the port empty, to
        // be taken from the scheme.
        if (close + 1 < authority.size() && authority[close + 1] == ':')
            port = authority.substr(close + 2);
        authority = authority.substr(1, close - 1);
    } else if (auto colon = authority.rfind(':'); colon != std::string::npos) {
        port = authority.substr(colon + 1);
        authority.erase(colon);
    }
    w.host = authority;
    // Any scheme other than http defaults to 443.
    w.port = !port.empty() ? port : scheme == "http" ? "80" : "443";
    return w;
}

WebHost makerWebHost(ServerKind kind, const Configuration& config) {
    return webHostOfUrl(applicationFirmwareEndpoints(kind, config).zuv_downloadbinaryinform_url);
}

}  // namespace brx
