#pragma once
#include <sys/types.h>
#include <string>
#include <vector>

namespace brx {

// A running program that lives in an application bundle ("<name>.app/Contents/...").
struct RunningApplication {
    pid_t pid = 0;
    std::string executable;        // the resolved program file
    std::string bundlePath;        // the ".app" folder that holds it
    std::string bundleIdentifier;  // "CFBundleIdentifier" of its Info.plist
};

// The running programs found under `procRoot` ("/proc"): each process's program file, resolved
// from "<pid>/exe", and the nearest enclosing ".app" bundle with an Info.plist. Programs outside
// a bundle and processes that can't be read (another user's) are left out.
std::vector<RunningApplication> runningApplications(const std::string& procRoot = "/proc");
// Whether a program of the bundle with that identifier runs (exact comparison).
bool isApplicationRunning(const std::string& bundleIdentifier,
                          const std::string& procRoot = "/proc");
// The ".app" folder that holds the file, or empty.
std::string enclosingBundle(const std::string& path);

}  // namespace brx
