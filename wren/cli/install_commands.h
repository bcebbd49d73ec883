#pragma once
#include <string>

#include "wren/l10n/wren_strings.h"

namespace brx::wren::cli {

struct InstallOptions {
    std::string command;  // install-plugins, install-kite, software-update
    bool json = false;
    bool now = false;        // software-update: install now (starts Wren Updater)
    bool silent = false;     // software-update: the periodic check
    std::string bundlesDir;  // --bundles: a folder with Wren.app (its words)
};

// The install commands' exit statuses beside the common ones (0 done, 1 failed, 2 usage).
inline constexpr int kExitInstallFailed = 4;      // a download or an unpack failed
inline constexpr int kExitUpdaterNotStarted = 5;  // software-update --now: Wren Updater refused
inline constexpr int kExitPackageManager = 6;     // newer software through the package manager

// Whether the command is one of the install commands.
bool isInstallCommand(const std::string& command);
// Runs the install command; its exit status.
int runInstallCommand(const InstallOptions& options);

}  // namespace brx::wren::cli
