#pragma once
#include <sys/types.h>
#include <unistd.h>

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
// from "<pid>/exe", and the nearest enclosing ".app" bundle with an Info.plist. Only the programs
// of `owner` (the user of this process) count: another user's Wren or Kite, on the same machine,
// is none of this user's business (with the right to read every process, as root or in some
// containers, they were seen, and held the updater back). Programs outside a bundle and
// processes that can't be read are left out.
std::vector<RunningApplication> runningApplications(const std::string& procRoot = "/proc",
                                                    uid_t owner = ::geteuid());
// Whether a program of `owner` of the bundle with that identifier runs (exact comparison).
bool isApplicationRunning(const std::string& bundleIdentifier,
                          const std::string& procRoot = "/proc", uid_t owner = ::geteuid());
// The ".app" folder that holds the file, or empty.
std::string enclosingBundle(const std::string& path);

}  // namespace brx
