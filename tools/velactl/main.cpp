// velactl: runs the plugins' operations from the command line and prints their events.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/archive.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "tools/velactl/params.h"
#include "tools/velactl/plugin_commands.h"

#ifdef BRX_VELACTL_DEVICE
#include "tools/velactl/device/host_mode_change.h"
#include "tools/velactl/device/velactl_device.h"
#endif

namespace {

using namespace brx;
using namespace brx::velactl;

const char* kUsage =
    R"(usage: velactl [options] srv request-info|download|cancel|send-log [KEY=VALUE...]
       velactl [options] dev upload|device-check [KEY=VALUE...]
       velactl <device command> ...      (device layer commands, when built in)

Runs one plugin operation and prints each event as a JSON line on standard output.
Exit status: 0 when the operation ended with its success event, 1 otherwise, 2 for usage errors.

options:
  --bundles DIR        folder with VELASRV.bundle and VELADEV.bundle
                       (default: ../stage/Brellix Software Update beside this program)
  --params FILE.json   parameters from a JSON object; KEY=VALUE pairs override them
  --progress           draw progress events as a bar on standard error instead of printing them
  --cancel-after SECS  download: cancel the download that many seconds after it started
  --log FILE           append the plugins' log lines to FILE
  --verbose            show the plugins' log lines on standard error
  -h, --help           this text

Values are typed by key: "FactoryBinary", "RepairMode", "MTPSerial" take true/false,
"DelayTime" a number, "BinaryInfo" a JSON object or @file.json; the contract's string keys stay
strings. "srv download" asks for the phone's information first, in the same process.
Ctrl-C during a download cancels it cleanly (the partial file stays for a later resume).
)";

int usage(const std::string& problem) {
    if (!problem.empty()) std::fprintf(stderr, "velactl: %s\n", problem.c_str());
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

std::string defaultBundles() {
    return joinPath(joinPath(parentPath(parentPath(executablePath())), "stage"),
                    "Brellix Software Update");
}

// Interrupts cancel a running download instead of killing the process mid-write.
void startSignalThread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        int signal = 0;
        while (sigwait(&set, &signal) == 0) {
            std::fprintf(stderr, "\nvelactl: interrupted\n");
            if (!cancelRunningDownload()) {
                std::fflush(stdout);
                _exit(128 + signal);
            }
        }
    }).detach();
}

// The plugins log through the host's log (velactl exports its symbols): to a file, to the error
// stream, or nowhere, so that the events on standard output stay readable.
bool installLog(const std::string& path, bool verbose) {
    if (verbose) return true;
    if (path.empty()) {
        setLogSink([](const std::string&) {});
        return true;
    }
    static FILE* file = std::fopen(path.c_str(), "a");
    if (!file) return false;
    setLogSink([](const std::string& line) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fflush(file);
    });
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    CommandOptions options;
    options.bundlesDir = defaultBundles();
    std::string paramsFile;
    std::string logFile;
    bool verbose = false;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto next = [&](std::string& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return kExitSuccess;
        } else if (a == "--bundles") {
            if (!next(options.bundlesDir)) return usage("--bundles needs a folder");
        } else if (a == "--params") {
            if (!next(paramsFile)) return usage("--params needs a file");
        } else if (a == "--progress") {
            options.progress = true;
        } else if (a == "--verbose") {
            verbose = true;
        } else if (a == "--log") {
            if (!next(logFile)) return usage("--log needs a file");
        } else if (a == "--cancel-after") {
            std::string secs;
            if (!next(secs)) return usage("--cancel-after needs seconds");
            char* end = nullptr;
            options.cancelAfter = std::strtod(secs.c_str(), &end);
            if (!end || *end || options.cancelAfter < 0) return usage("bad --cancel-after");
        } else if (!positional.empty() && positional[0] != "srv" && positional[0] != "dev") {
            positional.push_back(a);  // a device-layer command takes its own options
        } else if (a.rfind("--", 0) == 0) {
            return usage("unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    if (positional.empty()) return usage("");

    const std::string& plugin = positional[0];
    if (plugin != "srv" && plugin != "dev") {
#ifdef BRX_VELACTL_DEVICE
        // --progress is shared with the device-layer commands that draw progress (dock).
        if (options.progress) positional.push_back("--progress");
        return velactlDeviceCommand(positional);
#else
        return usage("unknown command " + plugin);
#endif
    }
    if (positional.size() < 2) return usage("which operation?");
    const std::string& operation = positional[1];
    if (plugin == "srv" ? !isServerOperation(operation) : !isDeviceOperation(operation))
        return usage("unknown operation " + plugin + " " + operation);

    std::string error;
    auto params = buildParams(
        paramsFile, std::vector<std::string>(positional.begin() + 2, positional.end()), error);
    if (!params) return usage(error);

    if (!installLog(logFile, verbose)) return usage("cannot write the log file " + logFile);
    startSignalThread();
#ifdef BRX_VELACTL_DEVICE
    // On the MTP serial path the plugin asks its host to switch the phone: velactl is that host.
    std::unique_ptr<HostModeChange> host;
    if (plugin == "dev" && operation == "upload" && jsonBool(*params, "MTPSerial"))
        host = std::make_unique<HostModeChange>(jsonString(*params, "LocationId"));
#endif
    int code = plugin == "srv" ? runServerCommand(operation, *params, options)
                               : runDeviceCommand(operation, *params, options);
    std::fflush(stdout);
    std::fflush(stderr);
    // The plugins are gone (they wait for their threads); the signal thread still waits in
    // sigwait, so leave without running static destructors underneath it.
    _exit(code);
}
