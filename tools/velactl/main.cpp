// velactl: runs the plugins' operations from the command line and prints their events.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/archive.h"
#include "platform/cli_values.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/run_log.h"
#include "tools/velactl/params.h"
#include "tools/velactl/plugin_commands.h"

#ifdef BRX_VELACTL_DEVICE
#include "tools/velactl/device/host_mode_change.h"
#include "tools/velactl/device/velactl_device.h"
#endif

namespace {

using namespace brx;
using namespace brx::velactl;

const char* kDescription =
    R"(velactl: runs one plugin operation and prints each event as a JSON line on standard output.

usage: velactl [options] srv request-info|download|cancel|send-log [KEY=VALUE...]
       velactl [options] dev upload|device-check [KEY=VALUE...]
       velactl [options] <device command> ...   (device layer commands, when built in)
)";

const char* kFooter =
    R"(Values are typed by key: "FactoryBinary", "RepairMode", "MTPSerial" take true/false,
"DelayTime" a number, "BinaryInfo" a JSON object or @file.json; the contract's string keys stay
strings. "srv download" asks for the phone's information first, in the same process.
Ctrl-C during a download cancels it cleanly (the partial file stays for a later resume).
The log goes to a new file per run in $XDG_STATE_HOME/BRXSoftwareUpdate/logs (the last ten
runs are kept) unless --log names another.

exit status:
  0  the operation ended with its success event
  1  otherwise
  2  usage error
)";

int usage(const std::string& problem) {
    if (!problem.empty()) std::fprintf(stderr, "velactl: %s\n", safeText(problem).c_str());
    std::fputs("Run with --help for more information.\n", stderr);
    return kExitUsage;
}

std::string defaultBundles() {
    return joinPath(joinPath(parentPath(parentPath(executablePath())), "stage"),
                    "Brellix Software Update");
}

// Interrupts (SIGINT, SIGTERM, SIGHUP) cancel a running download instead of killing the process
// mid-write.
void startSignalThread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);  // the terminal closed: as SIGTERM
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

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Every argument is text: a value that is not UTF-8 or is empty is refused before anything
    // runs (it would end up in a request, a JSON line or the log).
    for (const auto& arg : args) {
        if (!isUtf8(arg) || safeText(arg, false) != arg)
            return usage("the argument " + cli_values::quotedValue(arg) +
                         " is not UTF-8 text without control characters");
    }
    CommandOptions options;
    options.bundlesDir = defaultBundles();
    std::string paramsFile;
    std::string logFile;
    bool verbose = false, debug = false, version = false;
    std::vector<std::string> positional;

    // A device-layer command takes its own options: what follows it is passed on untouched.
    std::vector<std::string> head = args, rest;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--bundles" || a == "--params" || a == "--log" || a == "--cancel-after") {
            ++i;
            continue;
        }
        if (a.empty() || a[0] == '-') continue;
        if (a != "srv" && a != "dev") {
            head.assign(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i));
            rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
        }
        break;
    }

    CLI::App app{kDescription, "velactl"};
    app.get_formatter()->column_width(30);
    app.add_option("--bundles", options.bundlesDir,
                   "folder with VELASRV.bundle and VELADEV.bundle (default: ../stage/Brellix "
                   "Software Update beside this program)")
        ->check(cli_values::text());
    app.add_option("--params", paramsFile,
                   "parameters: a JSON object, or a file holding one; KEY=VALUE pairs "
                   "override them");
    app.add_flag("--progress", options.progress,
                 "draw progress events as a bar on standard error instead of printing them");
    app.add_option("--cancel-after", options.cancelAfter,
                   "download: cancel the download that many seconds after it started")
        ->check(cli_values::number(0, 86400));
    app.add_option("--log", logFile, "append the log (the plugins' lines) to FILE")
        ->check(cli_values::text());
    app.add_flag("--verbose", verbose, "copy the log to standard error");
    app.add_flag("--debug", debug, "log encrypted blobs and whole server messages too");
    app.add_flag("--version", version, "print the version and exit");
    app.add_option("operation", positional, "srv|dev OPERATION [KEY=VALUE...]");
    app.footer(kFooter);
    try {
        std::vector<std::string> reversed(head.rbegin(), head.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        return cli_values::exitOnParseError(app, e, kExitUsage);
    }
    if (version) {
        std::printf("velactl %s\n", BRX_PROJECT_VERSION);
        return kExitSuccess;
    }
    positional.insert(positional.end(), rest.begin(), rest.end());
    if (positional.empty()) {
        // Alone: what it can do, not only where to read about it.
        std::fputs(app.help().c_str(), stderr);
        return kExitUsage;
    }

    const std::string& plugin = positional[0];
    if (plugin != "srv" && plugin != "dev") {
#ifdef BRX_VELACTL_DEVICE
        // The device layer logs like the plugins: to the run's file, on the terminal only with
        // --verbose.
        std::string deviceLogError;
        openRunLog({"velactl", logFile, verbose, debug}, deviceLogError);
        if (!deviceLogError.empty()) {
            std::fprintf(stderr, "velactl: %s\n", deviceLogError.c_str());
            if (!logFile.empty()) return kExitUsage;
        }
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

    std::string logError;
    openRunLog({"velactl", logFile, verbose, debug}, logError);
    if (!logError.empty()) {
        std::fprintf(stderr, "velactl: %s\n", logError.c_str());
        if (!logFile.empty()) return kExitUsage;
    }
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
