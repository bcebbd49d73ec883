#pragma once
#include <sys/types.h>
#include <optional>
#include <string>
#include <vector>

namespace brx {

// A child program started with posix_spawn. Its standard output and error are captured into a
// buffer (read as the caller polls) or discarded.
class ChildProcess {
  public:
    struct Options {
        bool captureOutput = true;
        std::string workingDirectory;  // empty: inherit
    };
    ChildProcess() = default;
    ~ChildProcess();  // kills and reaps a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // False (with errno set) when the program could not be started.
    bool start(const std::vector<std::string>& argv, const Options& options);
    bool start(const std::vector<std::string>& argv) { return start(argv, Options{}); }
    pid_t pid() const { return pid_; }
    // Exit status once the child has ended (128 + signal number when killed), without waiting.
    std::optional<int> tryWait();
    // Blocks until the child ends.
    int wait();
    void kill(int signal);
    // Output gathered so far (reads what is available without blocking).
    const std::string& output();
    // Blocks until the output holds `text` (true) or the child closed its output (false).
    bool waitForOutput(const std::string& text);

    // Finds a program on $PATH; empty when absent.
    static std::string findProgram(const std::string& name);
    // Runs to completion; the exit status, or -1 when it could not start.
    static int run(const std::vector<std::string>& argv, std::string* output = nullptr);

  private:
    void drain(bool blocking);
    pid_t pid_ = -1;
    int outFd_ = -1;
    std::optional<int> status_;
    std::string output_;
};

}  // namespace brx
