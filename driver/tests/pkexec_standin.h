#pragma once
// A pkexec stand-in for the tests of the privileged rules helper. It runs the command as root
// (the real one, or root of a user namespace when the tests do not run as root) in a private
// mount namespace where /etc and /usr/sbin are overlays with their upper layers in a scratch
// folder: what the helper writes into /etc lands in `<root>/etc-upper`, and the udevadm it finds
// first on its own PATH is the recorder in `<root>/sbin-upper`. Unlike the real pkexec it passes
// the caller's environment, umask and arguments through unchanged: a harder caller.
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "platform/child_process.h"
#include "platform/file_util.h"

namespace brx::driver::testing {

class PkexecStandIn {
  public:
    explicit PkexecStandIn(std::string root) : root_(std::move(root)) {}

    std::string pkexec() const { return root_ + "/bin/pkexec"; }
    // Where /etc/udev/rules.d of the helper's namespace lands.
    std::string etcUpper() const { return root_ + "/etc-upper"; }
    std::string rulesDir() const { return etcUpper() + "/udev/rules.d"; }
    std::string log() const { return root_ + "/pkexec.log"; }
    std::string udevadmLog() const { return root_ + "/udevadm.log"; }

    // The stand-in logs each call, runs `body` (for example "exit 126", the dismissed prompt),
    // then runs the command as root.
    bool write(const std::string& body = "") const {
        for (const char* dir : {"/bin", "/etc-upper", "/etc-work", "/sbin-upper", "/sbin-work"})
            if (!makeDirectories(root_ + dir)) return false;
        return writeScript(pkexec(), "#!/bin/sh\necho \"$*\" >>'" + log() + "'\n" + body +
                                         "\n"
                                         "userns=\n"
                                         "[ \"$(id -u)\" = 0 ] || userns=-r\n"
                                         "exec unshare -m $userns sh -c '\n"
                                         "r=$1; shift\n"
                                         "mount -t overlay overlay -o \"lowerdir=/etc,upperdir=$r/"
                                         "etc-upper,workdir=$r/etc-work\" /etc &&\n"
                                         "mount -t overlay overlay -o \"lowerdir=/usr/sbin,upperdir="
                                         "$r/sbin-upper,workdir=$r/sbin-work\" /usr/sbin || {\n"
                                         "  echo \"pkexec stand-in: no private mounts here\" >&2\n"
                                         "  exit 127\n"
                                         "}\n"
                                         "exec \"$@\"' pkexec-standin '" +
                                         root_ + "' \"$@\"\n");
    }
    // The udevadm the helper finds: records its arguments, then exits with `status`.
    bool setUdevadmStatus(int status) const {
        return makeDirectories(root_ + "/sbin-upper") &&
               writeScript(root_ + "/sbin-upper/udevadm",
                           "#!/bin/sh\necho \"$*\" >>'" + udevadmLog() + "'\nexit " +
                               std::to_string(status) + "\n");
    }

    // Whether this machine lets the tests make the namespace (root, or user namespaces allowed,
    // and overlays in them).
    bool usable() const {
        if (!write() || !setUdevadmStatus(0)) return false;
        const bool ok = ChildProcess::run({pkexec(), "true"}) == 0;
        ::unlink(log().c_str());
        return ok;
    }

  private:
    static bool writeScript(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::trunc);
        out << text;
        out.close();
        return out && ::chmod(path.c_str(), 0755) == 0;
    }
    std::string root_;
};

}  // namespace brx::driver::testing
