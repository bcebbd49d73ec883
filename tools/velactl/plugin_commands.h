#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace brx::velactl {

struct CommandOptions {
    std::string bundlesDir;   // the folder that holds VELASRV.bundle and VELADEV.bundle
    bool progress = false;    // draw progress events as a bar on stderr
    double cancelAfter = -1;  // download: cancel that many seconds after it started
};

// Exit codes: 0 when the operation ended with its success event, 1 otherwise, 2 for usage errors.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// `velactl srv request-info|download|cancel|send-log`. A download first asks for the phone's
// information in the same process, as the hosts do, since the plugin keeps it per phone.
int runServerCommand(const std::string& operation, const nlohmann::json& params,
                     const CommandOptions& options);
// `velactl dev upload|device-check`.
int runDeviceCommand(const std::string& operation, const nlohmann::json& params,
                     const CommandOptions& options);

bool isServerOperation(const std::string& operation);
bool isDeviceOperation(const std::string& operation);

// Called from the signal thread: cancels the running download, if any. True when one stopped.
bool cancelRunningDownload();

}  // namespace brx::velactl
