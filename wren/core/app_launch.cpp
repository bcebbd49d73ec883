#include "wren/core/app_launch.h"

#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/plist.h"

namespace brx::wren {

bool launchApplication(const std::string& bundlePath, const std::vector<std::string>& arguments) {
    const auto info = readPlistFile(joinPath(bundlePath, "Contents/Info.plist"));
    const std::string exe = info && (*info)["CFBundleExecutable"].is_string()
                                ? (*info)["CFBundleExecutable"].get<std::string>()
                                : std::string();
    if (exe.empty() || !isSafeFileName(exe)) {
        logf("no program in %s", bundlePath.c_str());
        return false;
    }
    const std::string program = joinPath(bundlePath, "Contents/Linux/" + exe);
    if (::access(program.c_str(), X_OK) != 0) {
        logf("cannot run %s", program.c_str());
        return false;
    }
    return launchProgram(program, arguments);
}

namespace {

// The program's file: a path as it stands, a bare name looked up in PATH.
std::string resolveProgram(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t from = 0;
    while (from <= dirs.size()) {
        const size_t to = std::min(dirs.find(':', from), dirs.size());
        const std::string candidate = joinPath(dirs.substr(from, to - from), program);
        if (to > from && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        from = to + 1;
    }
    return {};
}

}  // namespace

bool launchProgram(const std::string& programName, const std::vector<std::string>& arguments) {
    const std::string program = resolveProgram(programName);
    if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
        logf("cannot run %s", programName.c_str());
        return false;
    }
    // Everything the child needs is ready before the fork: after it only exec and _exit.
    std::vector<std::string> args = {program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        // The middle process starts the program in a new session and leaves at once, so the
        // program is nobody's child here.
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            // The program starts with no signal blocked, whatever Wren blocks for itself.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace brx::wren
