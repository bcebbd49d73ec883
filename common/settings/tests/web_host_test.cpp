/*
 * Checks how URLs are split into a host and port for internet checks, and that the maker's host
 * follows the server set and the BRX_SERVER_BASE_URL override.
 */
#include "common/settings/web_host.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "common/settings/configuration.h"

namespace brx {
namespace {

TEST(WebHost, HostAndPortOfUrls) {
    struct Case {
        const char* url;
        const char* host;
        const char* port;
    };
    // Default ports follow the scheme, user info before @ is dropped and IPv6 loses its brackets.
    // An unclosed bracket or a missing scheme gives an empty host and port.
    for (const auto& c :
         {Case{"https://fw.brellix.example/ZUV_DownloadBinaryInform.do", "fw.brellix.example",
               "443"},
          Case{"http://fw.brellix.example/x", "fw.brellix.example", "80"},
          Case{"http://127.0.0.1:18080/a.do?x=1", "127.0.0.1", "18080"},
          Case{"https://devlist-test.brellix.example:8088", "devlist-test.brellix.example", "8088"},
          Case{"https://[::1]:8443/p", "::1", "8443"}, Case{"https://[::1]/p", "::1", "443"},
          Case{"https://user@h.example:1/p", "h.example", "1"}, Case{"https://[::1/p", "", ""},
          Case{"no-scheme/path", "", ""}}) {
        WebHost w = webHostOfUrl(c.url);
        EXPECT_EQ(w.host, c.host) << c.url;
        EXPECT_EQ(w.port, c.port) << c.url;
    }
}

TEST(WebHost, MakerWebHostFollowsTheServerSetAndTheOverride) {
    unsetenv("BRX_SERVER_BASE_URL");
    Configuration config;
    // A staging server with a port shows that the port is carried through from the endpoint URL.
    config.stagingServer = "stg.example:9443";
    EXPECT_EQ(makerWebHost(ServerKind::Production, config).host, config.productionFrontServer);
    WebHost staging = makerWebHost(ServerKind::Staging, config);
    EXPECT_EQ(staging.host, "stg.example");
    EXPECT_EQ(staging.port, "9443");

    setenv("BRX_SERVER_BASE_URL", "http://127.0.0.1:18080/", 1);
    WebHost local = makerWebHost(ServerKind::Production, config);
    // Unset before the checks so the override does not stay set for later tests.
    unsetenv("BRX_SERVER_BASE_URL");
    EXPECT_EQ(local.host, "127.0.0.1");
    EXPECT_EQ(local.port, "18080");
}

}  // namespace
}  // namespace brx
