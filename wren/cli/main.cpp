// wrenctl: Wren's firmware check, pre-download and fail-log resend on a terminal.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "common/registry/wren_device_manager.h"
#include "common/settings/global_settings.h"
#include "common/settings/web_host.h"
#include "kite/core/firmware_cache.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/reachability.h"
#include "platform/workspace.h"
#include "wren/cli/install_commands.h"
#include "wren/cli/terminal_screens.h"
#include "wren/core/app_launch.h"
#include "wren/core/check_times.h"
#include "wren/core/fail_log_resend.h"
#include "wren/core/firmware_down_controller.h"
#include "wren/ui/wren_runtime.h"

using namespace brx;
using namespace brx::wren;

namespace {

constexpr int kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitNoSpace = 3;

int usage(const std::string& problem = {}) {
    if (!problem.empty()) std::cerr << "wrenctl: " << problem << "\n";
    std::cerr << R"(usage: wrenctl [options] check|predownload|resend
  check                the periodic device check: when it is due (a week after the last one),
                       a silent check and pre-download of every phone last connected with Kite
  predownload          the check from the menu: every phone last connected with Kite, or the
                       one given with --bootstrap, with its windows
  resend               re-send the download logs Kite could not send
  install-plugins, install-kite, software-update
                       the installers (wrenctl install-plugins --help)
options:
  --force              check: run even when the check is not due
  --bootstrap MODEL:IMEI   predownload: the phone the installer just set up
  --now                answer "upgrade now" (starts Kite) instead of "later"
  --bundles DIR        folder with VELASRV.bundle (default: the user's installed one, else
                       ../stage/Brellix Software Update beside this program in a build tree,
                       else the folder above this program's, as packaged)
  --json               one JSON object per line on stdout
  --log FILE           write the log to FILE instead of stderr
exit status: 0 done, 1 failed (or logs kept for later), 2 usage, 3 not enough disk space
)";
    return kExitUsage;
}

struct Options {
    std::string command;
    std::string bundlesDir;
    std::string bootstrap;
    bool force = false;
    bool now = false;
    bool json = false;
};

class Wrenctl {
  public:
    explicit Wrenctl(Options o) : o_(std::move(o)) {}

    int run() {
        // The installation wrenctl belongs to (<installation>/bin/wrenctl) gives Wren's Info.plist.
        const Installation installation = Installation::ofRunningProgram();
        const auto info = installation.programInfoPlist("Wren.app");
        config_ = Configuration::fromInfoPlist(info);
        settings_ = std::make_unique<WrenGlobalSettings>(
            config_, Folders::current(config_.kiteBundleIdentifier), info, installation);
        makeDirectory(settings_->appSupportDir);
        screens_ = std::make_unique<cli::TerminalScreens>(
            cli::TerminalScreens::Options{o_.json, o_.now, false});
        std::string bundles = o_.bundlesDir;
        if (bundles.empty()) {
            // The installation wrenctl belongs to (a per-user program: appSupportDir), else the
            // build tree's stage (<build>/bin/wrenctl).
            const auto above = parentPath(parentPath(executablePath()));
            const auto staged = joinPath(joinPath(above, "stage"), "Brellix Software Update");
            bundles = isDirectory(joinPath(settings_->bundlesDir, "VELASRV.bundle"))
                          ? settings_->bundlesDir
                          : staged;
        }
        server_ = ServerPlugin::load(joinPath(bundles, "VELASRV.bundle"));
        if (!server_.present()) {
            std::cerr << "wrenctl: VELASRV.bundle is missing in " << bundles << "\n";
            return kExitFailed;
        }
        if (o_.command == "resend") return resend();
        return firmware();
    }

  private:
    int resend() {
        auto resend = FailLogResend::create(joinPath(settings_->appSupportDir, "SendingFailLog"),
                                            server_, main_);
        bool kept = false;
        resend->setFileResult([&](const std::string& path, const std::string& result) {
            kept = kept || result == "kept";
            screens_->emit(
                {{"event", "log"}, {"file", lastPathComponent(path)}, {"result", result}});
        });
        resend->setRoundFinished([this] { main_.quit(); });
        main_.post([resend] { resend->sendSendingFailLogStart(); });
        main_.run();
        const int status = kept ? kExitFailed : kExitOk;
        screens_->emit({{"event", "finished"}, {"exit", status}});
        return status;
    }

    int firmware() {
        CheckTimes times(settings_->autoCheckTimeStampFilePath, RealClock::shared(),
                         settings_->autoBinaryUpdateCheckInterval);
        const bool periodic = o_.command == "check";
        if (periodic && !o_.force && !times.isTimeToAutocheck(CheckTimes::kDev)) {
            screens_->emit({{"event", "finished"}, {"result", "notDue"}, {"exit", kExitOk}});
            return kExitOk;
        }
        registry_ = std::make_unique<DeviceManager>(*settings_, nullptr,
                                                    UsbScanner::fromEnvironment(), main_);
        // The same wiring as the tray's.
        FirmwareDownEnvironment env =
            realFirmwareEnvironment(*settings_, config_, *registry_, main_, *screens_, server_);
        FirmwareDownController::Request request;
        request.silent = periodic;
        if (!o_.bootstrap.empty()) {
            request.caller = "BOOTSTRAP";
            request.info = std::vector<std::string>{o_.bootstrap};
        }
        auto controller = FirmwareDownController::create(std::move(env), std::move(request));
        controller->setFinished([this] { main_.quit(); });
        main_.post([controller] { controller->start(); });
        main_.run();
        // The periodic check writes its time stamps at its end, as the agent does.
        if (periodic) times.writeNow();
        int status = kExitOk;
        std::string result = screens_->lastWindow().empty() ? "done" : screens_->lastWindow();
        if (auto code = controller->errorCode()) {
            status = kExitFailed;
            result = "error";
            screens_->emit({{"event", "error"}, {"code", *code}});
        } else if (result == firmwareWindowName(FirmwareWindow::NotEnoughSpace)) {
            status = kExitNoSpace;
        } else if (result == firmwareWindowName(FirmwareWindow::NoNetwork)) {
            status = kExitFailed;
        }
        screens_->emit({{"event", "finished"}, {"result", result}, {"exit", status}});
        return status;
    }

    Options o_;
    Configuration config_;
    std::unique_ptr<WrenGlobalSettings> settings_;
    std::unique_ptr<cli::TerminalScreens> screens_;
    std::unique_ptr<DeviceManager> registry_;
    ServerPlugin server_;
    EventLoopMainThread main_;
};

}  // namespace

int main(int argc, char** argv) {
    if (cli::isInstallCommand(argc, argv)) {
        const int status = cli::runInstallCommand(argc, argv);
        std::cout.flush();
        std::_Exit(status);
    }
    Options options;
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
        } else if (a == "--force") {
            options.force = true;
        } else if (a == "--now") {
            options.now = true;
        } else if (a == "--bundles") {
            if (!value(options.bundlesDir)) return usage("--bundles needs a folder");
        } else if (a == "--bootstrap") {
            if (!value(options.bootstrap) || options.bootstrap.find(':') == std::string::npos)
                return usage("--bootstrap needs MODEL:IMEI");
        } else if (a == "--log") {
            if (!value(v)) return usage("--log needs a file");
            auto file = std::make_shared<std::ofstream>(v, std::ios::app);
            if (!*file) return usage("cannot write " + v);
            setLogSink([file](const std::string& line) { *file << line << '\n' << std::flush; });
        } else if (!a.empty() && a[0] == '-') {
            return usage("unknown option " + a);
        } else if (options.command.empty()) {
            options.command = a;
        } else {
            return usage("one command only");
        }
    }
    if (options.command != "check" && options.command != "predownload" &&
        options.command != "resend")
        return usage(options.command.empty() ? "" : "unknown command " + options.command);
    if (!options.bootstrap.empty() && options.command != "predownload")
        return usage("--bootstrap goes with predownload");
    // The process ends without tearing the objects down: the plugin's and the controller's worker
    // threads may still be delivering their last events to the event loop when the command is
    // done, and nothing of theirs needs to be waited for (every file is written by then).
    auto* ctl = new Wrenctl(std::move(options));
    const int status = ctl->run();
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}
