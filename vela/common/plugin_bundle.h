#pragma once
#include <string>

namespace brx {

// The folder of a loaded bundle (program or library) whose Contents/Info.plist has the given
// "CFBundleIdentifier", found by walking the objects loaded into the process; empty when none.
std::string findLoadedBundle(const std::string& bundleIdentifier);
// The bundle whose binary ("<bundle>/Contents/Linux/<binary>", named by the bundle's
// "CFBundleExecutable") holds the code at `address`; empty outside a bundle.
std::string bundleContaining(const void* address);
// The "CFBundleIdentifier" of a bundle's Info.plist; empty when missing.
std::string bundleIdentifier(const std::string& bundlePath);

// The server and device plugins' own bundle folders. Each plugin names its own when it is
// created (`noteOwnBundle` with the address of its code): the bundle holding that code, found
// again among the loaded bundles by the identifier its Info.plist gives. Before that, or when the
// code runs outside a bundle (unit tests), the loaded bundle with the identifier that the running
// program's Info.plist names.
std::string velaSrvBundlePath();
std::string velaDevBundlePath();
enum class PluginKind { server, device };
// Returns the bundle found (empty when none).
std::string noteOwnBundle(PluginKind kind, const void* codeAddress);

// Reads the bundle's "CFBundleShortVersionString" and logs "<path> loaded <version>"; empty for
// an empty path.
std::string loadPluginVersion(const std::string& bundlePath);

}  // namespace brx
