/*
 * A throwaway directory tree in /tmp stands in for /proc in tests. run() builds an app bundle with
 * an Info.plist holding the given bundle identifier and an empty program file. It then links
 * "<pid>/exe" under proc() to that program. The tree lasts as long as the object, and the
 * destructor deletes it.
 */
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/file_util.h"
#include "platform/plist.h"

namespace brx::kite::test {

// A fake /proc: "<pid>/exe" links to programs inside bundles of the given identifiers.
class FakeProc {
  public:
    FakeProc() {
        // mkdtemp rewrites the X's in place, so the template must be a writable array rather than
        // a string literal.
        char tmpl[] = "/tmp/brx-proc-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    ~FakeProc() { std::filesystem::remove_all(dir); }
    void run(int pid, const std::string& name, const std::string& identifier) {
        const auto bundle = dir + "/apps/" + name + ".app";
        makeDirectories(bundle + "/Contents/Linux");
        writePlistFile(bundle + "/Contents/Info.plist", {{"CFBundleIdentifier", identifier}});
        writeFileAtomically(bundle + "/Contents/Linux/" + name, Bytes{});
        makeDirectories(dir + "/proc/" + std::to_string(pid));
        std::filesystem::create_symlink(bundle + "/Contents/Linux/" + name,
                           dir + "/proc/" + std::to_string(pid) + "/exe");
    }
    std::string proc() const { return dir + "/proc"; }
    std::string dir;
};

}  // namespace brx::kite::test
