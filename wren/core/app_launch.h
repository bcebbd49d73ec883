#pragma once
#include <string>
#include <vector>

namespace brx::wren {

// Starts the program of an application bundle ("<bundle>/Contents/Linux/<CFBundleExecutable>")
// with the arguments, detached from this process (its own session; nothing to reap). False when
// the bundle has no program or it could not be started.
bool launchApplication(const std::string& bundlePath, const std::vector<std::string>& arguments);

// Starts a program (a path, or a name looked up in PATH) with the arguments, detached the same way.
bool launchProgram(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace brx::wren
