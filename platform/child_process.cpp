/*
 * Starts a child program with posix_spawnp, either joining its standard output and error into one
 * pipe or sending both to /dev/null, and tracks its pid and exit status. drain pulls pipe data
 * into output_; output(), waitForOutput(), tryWait() and wait() all call it, and a drain to the
 * end closes the pipe. status_ is set once the child has been reaped, after which kill does
 * nothing and both waits return the stored status. The static helpers find programs on PATH and
 * run a child to completion.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/file_util.h"

// The environment is passed unchanged to every spawned child.
extern char** environ;

namespace brx {

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    if (outFd_ >= 0) ::close(outFd_);
}

// One object starts at most one child: a second start, or an empty argv, fails with errno set to
// EINVAL.
bool ChildProcess::start(const std::vector<std::string>& argv, const Options& options) {
    if (argv.empty() || pid_ > 0) {
        errno = EINVAL;
        return false;
    }
    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.captureOutput) {
        // O_CLOEXEC keeps the pipe's own descriptors out of the child, which receives only the
        // dup2 copies as its stdout and stderr. In both modes stdin is /dev/null.
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());

    std::vector<char*> args;
    // argv outlives the spawn call, so these pointers stay valid. The null entry ends the list, as
    // exec requires.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // The child starts with no signal blocked and the ending signals at their defaults, whatever
    // this program blocks for itself (its own SIGTERM handling must not make children immune).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copy of the write end, so the read end reaches end of file once the
    // child's copies are closed.
    if (options.captureOutput) ::close(pipeFds[1]);
    // posix_spawnp reports failure through its return value, which is copied into errno for the
    // caller.
    if (rc != 0) {
        if (options.captureOutput) ::close(pipeFds[0]);
        errno = rc;
        return false;
    }
    pid_ = pid;
    if (options.captureOutput) {
        outFd_ = pipeFds[0];
        ::fcntl(outFd_, F_SETFL, ::fcntl(outFd_, F_GETFL) | O_NONBLOCK);
    }
    return true;
}

// A normal exit gives its code, death by a signal gives 128 plus its number (SIGKILL, 9, gives
// 137), and anything else gives -1.
static int decodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::optional<int> ChildProcess::tryWait() {
    if (status_ || pid_ <= 0) return status_;
    int status = 0;
    // WNOHANG returns at once while the child still runs. Once it is reaped, the rest of its
    // output is read before the status is stored.
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        drain(true);
        status_ = decodeStatus(status);
    }
    return status_;
}

int ChildProcess::wait() {
    if (status_ || pid_ <= 0) return status_.value_or(-1);
    int status = 0;
    drain(true);  // read to the end first, so a chatty child never blocks on a full pipe
    pid_t r;
    do {
        // The wait is retried when a signal interrupts it; any other failure stores -1 as the
        // status.
        r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    status_ = r == pid_ ? decodeStatus(status) : -1;
    return *status_;
}

void ChildProcess::kill(int signal) {
    if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

void ChildProcess::drain(bool toEnd) {
    if (outFd_ < 0) return;
    // With toEnd the descriptor becomes blocking, so the loop reads until end of file. Otherwise
    // the loop stops as soon as no data is ready.
    if (toEnd) ::fcntl(outFd_, F_SETFL, ::fcntl(outFd_, F_GETFL) & ~O_NONBLOCK);
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(outFd_, buf, sizeof buf);
        if (n > 0) {
            // The size is checked before appending, so the capture can exceed 16 MiB by up to one
            // 4096-byte chunk. Later data is read and dropped, which keeps the pipe from filling.
            if (output_.size() < (16u << 20)) output_.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    if (toEnd) {
        ::close(outFd_);
        outFd_ = -1;
    }
}

const std::string& ChildProcess::output() {
    drain(false);
    return output_;
}

bool ChildProcess::waitForOutput(const std::string& text) {
    for (;;) {
        drain(false);
        if (output_.find(text) != std::string::npos) return true;
        if (outFd_ < 0) return false;
        pollfd p{outFd_, POLLIN, 0};
        // There is no timeout. A hangup with nothing left to read ends the loop after a final
        // drain; interrupted polls are retried.
        const int r = ::poll(&p, 1, -1);
        if (r < 0 && errno != EINTR) return false;
        if (r > 0 && (p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN)) {
            drain(true);  // closed: keep what was written last
            return output_.find(text) != std::string::npos;
        }
    }
}

std::string ChildProcess::findProgram(const std::string& name) {
    // A name that contains a slash is checked as given, not searched for.
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : "";
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The loop runs once for each colon-separated entry, including an empty one after a trailing
    // colon. A candidate must be a regular file that is executable.
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        std::string candidate = joinPath(p.substr(start, end - start), name);
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

int ChildProcess::run(const std::vector<std::string>& argv, std::string* output) {
    ChildProcess child;
    Options options;
    options.captureOutput = output != nullptr;
    if (!child.start(argv, options)) return -1;
    // wait() has already drained the pipe to its end, so output() then returns the whole capture.
    int status = child.wait();
    if (output) *output = child.output();
    return status;
}

}  // namespace brx
