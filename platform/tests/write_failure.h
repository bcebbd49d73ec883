#pragma once
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/log.h"

namespace brx::test {

// How a save run by `saveInLimitedChild` ends when its file grows past the limit.
enum class PastTheLimit {
    kWriteFails,  // the write returns EFBIG and the save goes on to handle it
    kProcessDies  // the kernel kills the process (SIGXFSZ) in the middle of the write
};

// Runs `save` in a forked child that may not grow any file past `limitBytes`: a real write failure
// or a real crash in the middle of saving, which works for root too (unlike read-only folders).
// The child logs nothing. Returns the child's wait status.
inline int saveInLimitedChild(rlim_t limitBytes, PastTheLimit past,
                              const std::function<bool()>& save) {
    const pid_t child = ::fork();
    if (child == 0) {
        setLogSink([](const std::string&) {});
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        if (past == PastTheLimit::kWriteFails) ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{limitBytes, limitBytes};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
        ::_exit(save() ? 0 : 1);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    return status;
}

inline bool exitedWith(int status, int code) {
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}
inline bool diedOfFileSizeLimit(int status) {
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ;
}

}  // namespace brx::test
