/*
 * Launches the phonesim simulator as a child process with its standard input and output on pipes,
 * reads the one-line JSON start description it prints, and then talks to it through the control
 * socket named there. start spawns the child, keeps only the write end of its stdin, and parses
 * the first stdout line into info_. stop closes that stdin end, then terminates and reaps the
 * child. control, phoneState and the two wait methods all go through controlPath(), so they need a
 * successful start first.
 */
#include "tools/phonesim/phonesim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/usb/control_client.h"

// posix_spawn is handed this so the child gets the parent's environment unchanged.
extern char** environ;

namespace brx {

namespace {
// Limits that only catch a simulator that never starts or stopped answering; on a machine busy
// with builds and other tests a start or a command that moves thousands of files takes seconds.
constexpr int kGuardSeconds = 60;
}

PhonesimProcess::~PhonesimProcess() {
    stop();
}

bool PhonesimProcess::start(const std::string& program, const std::vector<std::string>& args) {
    // A second start ends any earlier child first, so one object never owns two processes.
    stop();
    int in[2], out[2];
    // Close-on-exec keeps the four pipe ends out of the child; only the dup2 copies below, which
    // lose that flag, reach it as its stdin and stdout.
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> argvStrings{program};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argvStrings) argv.push_back(s.data());
    argv.push_back(nullptr);
    int err = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The parent already closed its copies of the child's ends, so a read on out[0] returns 0 once
    // the child exits instead of waiting on the parent's own write end.
    if (err != 0) {
        pid_ = -1;
        ::close(in[1]);
        ::close(out[0]);
        return false;
    }
    // This write end is never written; it stays open until stop, and closing it is what the
    // simulator sees as end of input.
    stdinFd_ = in[1];
    // The start line.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kGuardSeconds);
    // Polls in 100 ms steps so the 60 s deadline is checked even when nothing arrives; a read of 0
    // (child exited) ends the wait early with whatever was read.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        struct pollfd p = {out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    // Only the text up to the first newline counts; with exceptions off, bad or empty text (say
    // the child printed nothing) gives a discarded value, and start then stops the child.
    info_ = nlohmann::json::parse(line.substr(0, line.find('\n')), nullptr, false);
    if (info_.is_discarded() || !info_.is_object()) {
        stop();
        return false;
    }
    return true;
}

void PhonesimProcess::stop() {
    if (stdinFd_ >= 0) ::close(stdinFd_);
    stdinFd_ = -1;
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // SIGTERM gets up to 500 × 10 ms = 5 s to work before SIGKILL and a blocking wait.
    for (int i = 0; i < 500; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::optional<std::vector<std::string>> PhonesimProcess::control(const std::string& command) const {
    return phonesimControl(controlPath(), command, kGuardSeconds);
}

std::optional<nlohmann::json> PhonesimProcess::phoneState(const std::string& id) const {
    auto reply = control("state " + id);
    // A state reply is exactly one line of JSON; anything else is treated as an unknown phone.
    if (!reply || reply->size() != 1) return std::nullopt;
    auto state = nlohmann::json::parse(reply->front(), nullptr, false);
    if (state.is_discarded() || !state.is_object()) return std::nullopt;
    return state;
}

std::optional<nlohmann::json> PhonesimProcess::waitForState(const std::string& id,
                                                            const std::string& state,
                                                            double seconds) const {
    return waitForPhoneState(
        id, [&](const nlohmann::json& now) { return now.value("state", "") == state; }, seconds);
}

std::optional<nlohmann::json> PhonesimProcess::waitForPhoneState(
    const std::string& id, const std::function<bool(const nlohmann::json&)>& done,
    double seconds) const {
    // The deadline is checked after each query, so even `seconds` of 0 gives one try.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        auto now = phoneState(id);
        if (now && done(*now)) return now;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace brx
