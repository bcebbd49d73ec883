#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brx::velasim {

struct Options {
    int httpPort = 0;   // 0: a free port
    int httpsPort = 0;  // 0: a free port
    std::string stateDir;
    std::string catalogPath;    // empty: the built-in catalog
    std::string authKeyHex;     // empty: the key the build was configured with
    std::string pluginVersion;  // empty: the version this build gives the server plugin
    std::string cdnUrl;         // empty: downloads are served by velasim itself
    std::string appStageDir;  // the staged "Brellix Software Update" folder to serve software from
    std::string driverPackage;  // the driver package zip to serve
    std::vector<std::pair<std::string, std::string>> appVersions;  // --app-version TYPE=VERSION
    bool exitOnStdinEof = false;
    bool help = false;
};

// No value, with `error` set, for an unknown option or a bad value.
std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string* error);
const char* usageText();
// $TMPDIR (else /tmp) + "/velasim-<uid>".
std::string defaultStateDir();

}  // namespace brx::velasim
