#pragma once

namespace brx::wren::cli {

// Whether the command line asks for one of the install commands (install-plugins, install-kite,
// software-update).
bool isInstallCommand(int argc, char** argv);
// Runs the install command; the exit status.
int runInstallCommand(int argc, char** argv);

}  // namespace brx::wren::cli
