#pragma once
#include <string>

#include "common/settings/endpoints.h"

namespace brx {

struct Configuration;
struct Folders;

// What every worker of the server plugin reads: the five endpoint URLs, the access mode sent to
// the server and whether the production service is in use. Fixed when the plugin is created.
struct SrvSettings {
    std::string zuv_downloadgeneratenonce_url;
    std::string zuv_downloadlog_url;
    std::string zuv_downloadbinaryinform_url;
    std::string zuv_downloadbinaryinit_url;
    std::string zuv_downloadbinary_url;
    std::string zuvBinServiceMode;  // "1" with the binary test-mode flag, else "2"
    bool isRunningServer = false;
};

// The plugin's endpoint set for a kind of server. Production uses the mass-download init and
// binary paths, the binary on its own host over plain http. BRX_SERVER_BASE_URL applies.
SrvSettings velaSrvEndpoints(ServerKind kind, const Configuration& config);

// The set chosen by the flag files in the flag folder (development wins over staging; none gives
// production) and the access mode from ".binaryDownTestModeFlag".
SrvSettings loadSettings(const Folders& folders, const Configuration& config);

// The configuration from the plugin's own bundle Info.plist (defaults outside a bundle).
Configuration velaSrvConfiguration();

}  // namespace brx
