#pragma once
#include <string>

namespace brx {

// The folder of a loaded bundle (program or library) whose Contents/Info.plist has the given
// "CFBundleIdentifier", found by walking the objects loaded into the process; empty when none.
std::string findLoadedBundle(const std::string& bundleIdentifier);
// The server and device plugins' own bundle folders.
std::string velaSrvBundlePath();
std::string velaDevBundlePath();
// Reads the bundle's "CFBundleShortVersionString" and logs "<path> loaded <version>".
std::string loadPluginVersion(const std::string& bundleIdentifier);

}  // namespace brx
