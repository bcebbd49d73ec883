#pragma once
#include <optional>
#include <string>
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
    bool exitOnStdinEof = false;
    bool help = false;
};

// No value, with `error` set, for an unknown option or a bad value.
std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string* error);
const char* usageText();
// $TMPDIR (else /tmp) + "/velasim-<uid>".
std::string defaultStateDir();

}  // namespace brx::velasim
