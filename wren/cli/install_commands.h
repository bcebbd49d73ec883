#pragma once
#include <string>

namespace brx::wren::cli {

struct InstallOptions {
    std::string command;  // install-plugins, install-kite, software-update
    bool json = false;
    bool now = false;     // software-update: install now (starts Wren Updater)
    bool silent = false;  // software-update: the periodic check
};

// Whether the command is one of the install commands.
bool isInstallCommand(const std::string& command);
// Runs the install command; the exit status (0 done, 1 failed).
int runInstallCommand(const InstallOptions& options);

}  // namespace brx::wren::cli
