#pragma once
// The terminal tools (kitectl, wrenctl) as their users run them: a program of the build as a
// child process with its standard output and error kept apart, or on a pseudo-terminal, and the
// per-run log files it leaves. Shared by the tests of both tools.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace brx::test {

inline std::string readWholeFile(const std::filesystem::path& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// One run: its exit status and what it wrote.
struct ProgramRun {
    int exitStatus = -1;  // -1: not started, killed, or it did not end in time
    std::string out;      // standard output as written
    std::string err;      // standard error as written
    std::vector<nlohmann::json> events;  // the lines of standard output that are JSON objects
    std::vector<std::string> unparsed;   // the other lines of standard output

    std::vector<nlohmann::json> named(const std::string& event) const {
        std::vector<nlohmann::json> found;
        for (const auto& e : events)
            if (e.value("event", "") == event) found.push_back(e);
        return found;
    }
    // Everything it wrote, for a failure message.
    std::string shown() const { return "--- stdout ---\n" + out + "--- stderr ---\n" + err; }
};

// Runs `argv` (the program's path first) with standard input from /dev/null and standard
// output and error into `<folder>/<name>.out` and `.err`; a run still going after `seconds` is
// killed (the checks then see exit status -1).
inline ProgramRun runProgram(const std::vector<std::string>& argv,
                             const std::filesystem::path& folder, double seconds) {
    ProgramRun run;
    const auto name = std::filesystem::path(argv.at(0)).filename().string();
    const auto out = (folder / (name + ".out")).string(), err = (folder / (name + ".err")).string();
    std::vector<std::string> args = argv;
    std::vector<char*> cargv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        run.err = "posix_spawn failed";
        return run;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (status != -1 && WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    run.out = readWholeFile(out);
    run.err = readWholeFile(err);
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        if (parsed.is_object())
            run.events.push_back(std::move(parsed));
        else
            run.unparsed.push_back(line);
    }
    return run;
}

// A run on a pseudo-terminal (standard input, output and error all on it).
struct TerminalRun {
    int exitStatus = -1;  // -1: killed, or it did not end in time
    std::string screen;   // everything the terminal was sent
};

// Runs `argv` on a new pseudo-terminal and reads what it shows until it closes the terminal; a
// run still going after `seconds` is killed.
inline TerminalRun runOnTerminal(const std::vector<std::string>& argv, double seconds) {
    TerminalRun run;
    std::vector<std::string> args = argv;
    std::vector<char*> cargv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return run;
    if (pid == 0) {
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    bool killed = false;
    char buffer[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready > 0) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break;  // EIO once the child's side is closed
            run.screen.append(buffer, static_cast<size_t>(n));
        } else if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    if (!killed && WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    return run;
}

// The per-run log files of `program` under the state home (`$XDG_STATE_HOME`), oldest first.
inline std::vector<std::filesystem::path> runLogs(const std::filesystem::path& stateHome,
                                                  const std::string& program) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& e :
         std::filesystem::directory_iterator(stateHome / "BRXSoftwareUpdate/logs", ec))
        if (e.path().filename().string().rfind(program + "-", 0) == 0) found.push_back(e.path());
    std::sort(found.begin(), found.end());
    return found;
}

// The newest of them, empty when there is none.
inline std::string newestLog(const std::filesystem::path& stateHome, const std::string& program) {
    const auto logs = runLogs(stateHome, program);
    return logs.empty() ? std::string() : readWholeFile(logs.back());
}

// What no terminal may show when the log goes to its file: stamped log lines, plugin and server
// traffic, JSON events, localisation keys of `keyPrefix`. The first found, empty when none.
inline std::string logTextOnScreen(const std::string& screen, const std::string& program,
                                   const std::string& keyPrefix) {
    const std::vector<std::string> logTexts = {
        program + "[", "VELA", "HTTP", "<?xml", ">>>>", "Nonce", "{\"event\"", keyPrefix};
    for (const auto& logText : logTexts)
        if (!logText.empty() && screen.find(logText) != std::string::npos) return logText;
    return {};
}

}  // namespace brx::test
