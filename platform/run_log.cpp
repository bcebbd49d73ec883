#include "platform/run_log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <regex>
#include <vector>

#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace brx {
namespace {

namespace fs = std::filesystem;

// Keeps the newest `kKeptRuns` logs of the program; names sort by their time stamp. Only files
// named exactly as a run names its log (<program>-YYYYmmdd-HHMMSS.mmm-<pid>.log) are ours: a
// user's "kitectl-notes.log" beside them, a folder or a link of that name is never removed.
void rotate(const std::string& folder, const std::string& program, const std::string& current) {
    std::error_code ec;
    std::vector<std::string> names;
    const std::regex ours(program + R"(-\d{8}-\d{6}\.\d{3}-\d+\.log)");
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const auto name = entry.path().filename().string();
        if (std::regex_match(name, ours) && entry.is_regular_file(ec) && !entry.is_symlink(ec))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    const auto keep = static_cast<size_t>(kKeptRuns);
    for (size_t i = 0; i + keep < names.size(); ++i) {
        const auto path = joinPath(folder, names[i]);
        if (path != current) fs::remove(path, ec);
    }
}

}  // namespace

std::string stateHome() {
    if (const char* v = std::getenv("XDG_STATE_HOME"); v && *v == '/') return v;
    return joinPath(homeDirectory(), ".local/state");
}

std::string runLogFolder() {
    return joinPath(joinPath(stateHome(), "BRXSoftwareUpdate"), "logs");
}

std::string openRunLog(const RunLogOptions& o, std::string& error) {
    setDebugLogging(o.debug);
    std::string path = o.file;
    if (path.empty()) {
        // A home that does not exist is not made up: the run goes on without a log file.
        const char* xdg = std::getenv("XDG_STATE_HOME");
        if (!(xdg && *xdg == '/') && !isDirectory(homeDirectory())) {
            error = "no log file: the home folder " + homeDirectory() + " does not exist";
            if (o.verbose) setLogSink({});
            else setLogSink([](const std::string&) {});
            return {};
        }
        const auto folder = runLogFolder();
        std::error_code ec;
        fs::create_directories(folder, ec);
        // <program>-YYYYmmdd-HHMMSS.mmm-<pid>.log: the names sort by their start.
        path = joinPath(folder, o.program + "-" + localTimeStamp("%Y%m%d-%H%M%S") + "-" +
                                    std::to_string(::getpid()) + ".log");
    }
    std::shared_ptr<FILE> file(std::fopen(path.c_str(), "a"), [](FILE* f) {
        if (f) std::fclose(f);
    });
    if (!file) {
        error = "cannot write the log " + path + ": " + std::strerror(errno);
        path.clear();
    } else if (o.file.empty()) {
        rotate(parentPath(path), o.program, path);
    }
    const bool verbose = o.verbose;
    if (!file && verbose) {
        setLogSink({});  // standard error only
        return path;
    }
    setLogSink([file, verbose](const std::string& line) {
        const auto stamped = stampedLogLine(line);
        if (file) {
            std::fprintf(file.get(), "%s\n", stamped.c_str());
            std::fflush(file.get());
        }
        if (verbose) std::fprintf(stderr, "%s\n", stamped.c_str());
    });
    return path;
}

}  // namespace brx
