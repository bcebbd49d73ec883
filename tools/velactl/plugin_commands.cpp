/*
 * Runs one server or device plugin operation to its end. The parameters are encrypted into a blob
 * and the bundle is loaded from bundlesDir. runOperation then hands an EventPrinter to the
 * plugin's asynchronous call and blocks until a terminal tag arrives; that tag decides the exit
 * code. gServer and gDownloadLocation, guarded by gMutex, let cancelRunningDownload reach a
 * running download from another thread.
 */
#include "tools/velactl/plugin_commands.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/archive.h"
#include "platform/file_util.h"
#include "tools/velactl/event_output.h"
#include "vela/common/event_tags.h"
#include "vela/common/plugin_host.h"
#include "vela/common/vela_cipher.h"
#include "platform/safe_text.h"

namespace brx::velactl {
namespace {

// Guards gServer and gDownloadLocation, which cancelRunningDownload reads from a thread other than
// the one running the command.
std::mutex gMutex;
ServerPlugin gServer;
// An empty value means no download, which cancelRunningDownload reports as nothing to cancel.
std::string gDownloadLocation;  // set while a download runs

std::optional<Bytes> blobOf(const nlohmann::json& params) {
    // There is no value when the parameters cannot be encrypted; the callers map that to the usage
    // exit code.
    auto blob = velaEncryptDictionary(params);
    if (!blob) std::fprintf(stderr, "velactl: the parameters cannot be archived\n");
    return blob;
}

std::string bundlePath(const CommandOptions& options, const char* name) {
    return joinPath(options.bundlesDir, name);
}

// Runs one asynchronous operation and waits for its terminal event.
RecordedEvent runOperation(const CommandOptions& options, std::set<std::int32_t> terminal,
                           const std::function<void(VelaCallbackRef)>& start) {
    // The printer exists before start is called, so events sent while start is still running are
    // caught. The wait has no timeout and lasts until a tag from `terminal` arrives.
    auto printer = std::make_shared<EventPrinter>(options.progress, std::move(terminal));
    start(printer);
    return printer->waitForTerminal();
}

ServerPlugin loadServer(const CommandOptions& options) {
    std::string path = bundlePath(options, "VELASRV.bundle");
    // A missing folder and a failed load both return a plugin that is not present, after a
    // message; callers check present().
    if (!isDirectory(path)) {
        std::fprintf(stderr, "velactl: no server plugin at %s\n", path.c_str());
        return {};
    }
    ServerPlugin plugin = ServerPlugin::load(path);
    if (!plugin.present()) std::fprintf(stderr, "velactl: cannot load %s\n", path.c_str());
    return plugin;
}

int requestInfo(const ServerPlugin& plugin, const Bytes& blob, const CommandOptions& options) {
    auto event = runOperation(options, {VELASERVER_INFO_SUCCESS, VELASERVER_INFO_FAIL},
                              [&](VelaCallbackRef cb) { plugin.VelaPluginRequestInfo(cb, blob); });
    // A server that answers but refuses reports its status text through the success tag.
    return event.tag == VELASERVER_INFO_SUCCESS && event.value2.is_object() ? kExitSuccess
                                                                            : kExitFailure;
}

int download(const ServerPlugin& plugin, const Bytes& blob, const nlohmann::json& params,
             const CommandOptions& options) {
    // A download needs the phone's information first: a failed request-info returns its code here
    // and no download starts.
    if (int info = requestInfo(plugin, blob, options); info != kExitSuccess) return info;
    const std::string location = jsonString(params, "LocationId");
    {
        std::lock_guard lock(gMutex);
        gDownloadLocation = location;
    }
    std::atomic<bool> over{false};
    std::thread canceller;
    // A negative cancelAfter means no timed cancel. The thread polls every 10 ms, so with 2.5 the
    // cancel goes out about 2.5 s from here unless `over` was set first.
    if (options.cancelAfter >= 0) {
        canceller = std::thread([&] {
            auto until = std::chrono::steady_clock::now() +
                         std::chrono::duration<double>(options.cancelAfter);
            while (!over && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!over) {
                bool cancelled = plugin.VelaPluginDownloadCancel(location);
                std::fprintf(stderr, "velactl: cancel %s\n",
                             cancelled ? "stopped the download" : "found no download");
            }
        });
    }
    auto event =
        runOperation(options, {VELASERVER_DOWNLOAD_SUCCESS, VELASERVER_DOWNLOAD_FAIL},
                     [&](VelaCallbackRef cb) { plugin.VelaPluginDownloadBinary(cb, blob); });
    // `over` is set before the join so the canceller leaves within about 10 ms without cancelling.
    // The join must come before return because the thread uses `over`, `location` and `options` by
    // reference.
    over = true;
    if (canceller.joinable()) canceller.join();
    {
        std::lock_guard lock(gMutex);
        // Cleared so that a signal after the download finds nothing to cancel.
        gDownloadLocation.clear();
    }
    return event.tag == VELASERVER_DOWNLOAD_SUCCESS ? kExitSuccess : kExitFailure;
}

}  // namespace

bool isServerOperation(const std::string& op) {
    return op == "request-info" || op == "download" || op == "cancel" || op == "send-log";
}

// runDeviceCommand runs any operation other than upload as device-check, so callers check the name
// here first.
bool isDeviceOperation(const std::string& op) {
    return op == "upload" || op == "device-check";
}

int runServerOperation(const ServerPlugin& plugin, const std::string& operation, const Bytes& blob,
                       const nlohmann::json& params, const CommandOptions& options) {
    if (operation == "request-info") return requestInfo(plugin, blob, options);
    if (operation == "download") return download(plugin, blob, params, options);
    if (operation == "send-log") {
        auto event = runOperation(options, {VELASERVER_SENDLOG_SUCCESS, VELASERVER_SENDLOG_FAIL},
                                  [&](VelaCallbackRef cb) { plugin.VelaPluginSendLog(cb, blob); });
        return event.tag == VELASERVER_SENDLOG_SUCCESS ? kExitSuccess : kExitFailure;
    }
    // cancel: only a download of this process can be cancelled, so this reports false unless
    // a host shares the process; kept for completeness of the operation set.
    bool cancelled = plugin.VelaPluginDownloadCancel(jsonString(params, "LocationId"));
    std::printf("%s\n", nlohmann::json{{"cancelled", cancelled}}.dump().c_str());
    return cancelled ? kExitSuccess : kExitFailure;
}

int runServerCommand(const std::string& operation, const nlohmann::json& params,
                     const CommandOptions& options) {
    // The blob comes first, so parameters that cannot be encrypted give exit code 2 before any
    // bundle is loaded; a missing server plugin gives 1.
    auto blob = blobOf(params);
    if (!blob) return kExitUsage;
    ServerPlugin plugin = loadServer(options);
    if (!plugin.present()) return kExitFailure;
    {
        std::lock_guard lock(gMutex);
        gServer = plugin;
    }
    int code = runServerOperation(plugin, operation, *blob, params, options);
    {
        // The plugin is destroyed on return (it waits for its request threads), not left to the
        // process exit.
        std::lock_guard lock(gMutex);
        gServer = {};
    }
    return code;
}

int runDeviceCommand(const std::string& operation, const nlohmann::json& params,
                     const CommandOptions& options) {
    auto blob = blobOf(params);
    if (!blob) return kExitUsage;
    std::string path = bundlePath(options, "VELADEV.bundle");
    // The device plugin is never stored in gServer. A signal during an upload or device check
    // therefore finds nothing to cancel, and main's signal thread ends the process.
    DevicePlugin plugin = isDirectory(path) ? DevicePlugin::load(path) : DevicePlugin{};
    if (!plugin.present()) {
        std::fprintf(stderr, "velactl: no device plugin at %s\n", path.c_str());
        return kExitFailure;
    }
    if (operation == "upload") {
        // Upload has two failure tags; whichever of the three tags arrives first ends the wait.
        auto event = runOperation(
            options,
            {VELADEVICE_UPLOAD_SUCCESS, VELADEVICE_UPLOAD_MODE_FAIL, VELADEVICE_UPLOAD_SEND_FAIL},
            [&](VelaCallbackRef cb) { plugin.VelaPluginUploadBinary(cb, *blob); });
        return event.tag == VELADEVICE_UPLOAD_SUCCESS ? kExitSuccess : kExitFailure;
    }
    auto event = runOperation(options, {VELADEVICE_CHECK_SUCCESS, VELADEVICE_CHECK_FAIL},
                              [&](VelaCallbackRef cb) { plugin.VelaPluginDeviceCheck(cb, *blob); });
    return event.tag == VELADEVICE_CHECK_SUCCESS ? kExitSuccess : kExitFailure;
}

bool cancelRunningDownload() {
    ServerPlugin plugin;
    std::string location;
    {
        std::lock_guard lock(gMutex);
        // Copies are taken under the lock and the cancel runs outside it, so a slow cancel does
        // not hold gMutex while the command clears the globals. The result is false when no
        // download is running or no server plugin is loaded.
        plugin = gServer;
        location = gDownloadLocation;
    }
    if (location.empty() || !plugin.present()) return false;
    return plugin.VelaPluginDownloadCancel(location);
}

}  // namespace brx::velactl
