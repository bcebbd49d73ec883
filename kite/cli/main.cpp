// kitectl: Kite's flows on a terminal.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "kite/cli/kitectl_run.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/paths.h"

using namespace brx;
using namespace brx::kite::cli;

namespace {

int usage(const std::string& problem = {}) {
    if (!problem.empty()) std::cerr << "kitectl: " << problem << "\n";
    std::cerr << R"(usage: kitectl [options] devices|check|upgrade|repair
  devices              list the phones Kite offers
  check                the newest firmware of each listed phone
  upgrade              upgrade the phone, wait for it to come back and read its version
  repair               repair the phone (a phone in download mode, or a normal phone)
options:
  --location ID        the phone (default: the only one listed)
  --bundles DIR        folder with VELASRV.bundle, VELADEV.bundle and Kite.app
                       (default: ../stage/Brellix Software Update beside this program in a
                       build tree, else the folder above this program's, as installed)
  --json               one JSON object per line on stdout
  --yes                answer every question with its default
  --settle SECONDS     how long to wait for phones to be reported (default 8)
  --reboot-wait SECONDS  how long upgrade waits for the phone to come back (default 600)
  --backup ITEMS       repair: back up these items first (comma-separated, e.g. photo,music)
  --no-backup          repair: skip the backup
  --log FILE           write the log to FILE instead of stderr
exit status: 0 upgraded or repaired, 1 failed, 2 usage, 3 flashed but not back in time,
             4 flashed but back with the old version, 5 no phone
)";
    return kExitUsage;
}

// In a build tree the program is <build>/bin/kitectl with the staged bundles in
// <build>/stage/Brellix Software Update; installed it is <prefix>/bin/kitectl beside
// <prefix>/Kite.app and the plugin bundles.
std::string defaultBundlesDir() {
    const auto above = parentPath(parentPath(executablePath()));
    const auto staged = joinPath(joinPath(above, "stage"), "Brellix Software Update");
    if (isDirectory(joinPath(staged, "Kite.app"))) return staged;
    if (isDirectory(joinPath(above, "Kite.app"))) return above;
    return staged;  // named in the error when neither is there
}

}  // namespace

int main(int argc, char** argv) {
    KitectlOptions options;
    options.bundlesDir = defaultBundlesDir();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--json") {
            options.json = true;
        } else if (a == "--yes") {
            options.yes = true;
        } else if (a == "--no-backup") {
            options.noBackup = true;
        } else if (a == "--location") {
            if (!value(options.location)) return usage("--location needs a value");
        } else if (a == "--bundles") {
            if (!value(options.bundlesDir)) return usage("--bundles needs a folder");
        } else if (a == "--log") {
            if (!value(v)) return usage("--log needs a file");
            auto file = std::make_shared<std::ofstream>(v, std::ios::app);
            if (!*file) return usage("cannot write " + v);
            setLogSink([file](const std::string& line) { *file << line << '\n' << std::flush; });
        } else if (a == "--backup") {
            if (!value(v)) return usage("--backup needs items");
            options.backupItems = v;
        } else if (a == "--settle" || a == "--reboot-wait") {
            if (!value(v)) return usage(a + " needs seconds");
            char* end = nullptr;
            const double seconds = std::strtod(v.c_str(), &end);
            if (!end || *end || seconds < 0) return usage(a + " needs seconds");
            (a == "--settle" ? options.settleSeconds : options.rebootWait) = seconds;
        } else if (!a.empty() && a[0] == '-') {
            return usage("unknown option " + a);
        } else if (options.command.empty()) {
            options.command = a;
        } else {
            return usage("one command only");
        }
    }
    if (options.command != "devices" && options.command != "check" &&
        options.command != "upgrade" && options.command != "repair")
        return usage(options.command.empty() ? "" : "unknown command " + options.command);
    if (options.backupItems && options.noBackup) return usage("--backup or --no-backup, not both");
    return runKitectl(options);
}
