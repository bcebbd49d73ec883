/*
 * Answers key lookups from a "key=value" file found by walking up from the running program's own
 * folder. On the first path() call, table() reads the file once under call_once. Later calls only
 * search the map. A missing file, an empty file or an unknown key ends the process with status 2.
 */
#include "testing/paths/test_paths.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

namespace brx::testpaths {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "brx-paths.txt";

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "test paths: %s\n", why.c_str());
    std::fflush(stderr);
    // std::_Exit ends at once, without static destructors or atexit handlers.
    std::_Exit(2);
}

// The path file of the build folder the running program belongs to: programs live in
// <build>/bin or deeper.
fs::path findFile() {
    std::error_code ec;
    fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
    if (ec) fail("cannot read /proc/self/exe: " + ec.message());
    // Stops after checking the root folder itself; for "/b/bin/t" it tries "/b/bin", "/b", then
    // "/".
    for (; !dir.empty(); dir = dir.parent_path()) {
        if (fs::is_regular_file(dir / kFileName, ec)) return dir / kFileName;
        if (dir == dir.root_path()) break;
    }
    fail(std::string("no ") + kFileName + " above the running program");
}

const std::map<std::string, std::string>& table() {
    static std::map<std::string, std::string> values;
    static std::once_flag once;
    std::call_once(once, [] {
        const fs::path file = findFile();
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            const auto eq = line.find('=');
            // Lines without "=" are skipped, only the first "=" splits so a value may contain
            // more, and a repeated key keeps its last value.
            if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
        }
        if (values.empty()) fail("empty " + file.string());
    });
    return values;
}

}  // namespace

const char* path(const char* key) {
    const auto& values = table();
    const auto it = values.find(key);
    if (it == values.end()) fail(std::string("no ") + key + " in " + kFileName);
    // The pointer stays valid for the whole process because the static map is never changed after
    // loading.
    return it->second.c_str();
}

}  // namespace brx::testpaths
