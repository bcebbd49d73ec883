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
#include <vector>

#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace brx {
namespace {

namespace fs = std::filesystem;

// Keeps the newest `kKeptRuns` logs of the program; names sort by their time stamp.
void rotate(const std::string& folder, const std::string& program, const std::string& current) {
    std::error_code ec;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const auto name = entry.path().filename().string();
        if (name.rfind(program + "-", 0) == 0 && name.size() > 4 &&
            name.compare(name.size() - 4, 4, ".log") == 0)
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
