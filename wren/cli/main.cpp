// wrenctl: Wren's firmware check, pre-download, fail-log resend and installers on a terminal.
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "common/registry/wren_device_manager.h"
#include "common/settings/global_settings.h"
#include "common/settings/web_host.h"
#include "kite/core/firmware_cache.h"
#include "platform/cli_values.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/reachability.h"
#include "platform/run_log.h"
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

// Status 3 is used only by the firmware check, when its last window is the not-enough-space one.
constexpr int kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitNoSpace = 3;

// Shown as the help text's footer; it lists the statuses of this file and of the install commands
// together.
const char* kExitStatusText = R"(exit status:
  0  done (or not due; for the install commands also: already up to date, or
     software-update answered "Later")
  1  failed (a server error, no network, logs kept for later)
  2  usage error
  3  not enough disk space for the download
  4  install-plugins, install-kite: the download or the installation failed (the
     installed version is kept)
  5  software-update --now: Wren Updater could not be started
  6  software-update: newer software is available through the system's package
     manager (nothing was downloaded)
)";

// bootstrap holds "MODEL:IMEI" and is accepted only with predownload.
struct Options {
    std::string command;
    std::string bundlesDir;
    std::string bootstrap;
    bool force = false;
    bool now = false;
    bool json = false;
};

// Runs the check, predownload and resend commands on the main event loop; the install commands go
// through runInstallCommand instead.
class Wrenctl {
  public:
    explicit Wrenctl(Options o) : o_(std::move(o)) {}

    // The settings, the words and the server plugin are all loaded before any command. Without
    // VELASRV.bundle every command here fails with status 1.
    int run() {
        // The installation wrenctl belongs to (<installation>/bin/wrenctl) gives Wren's Info.plist.
        const Installation installation = Installation::ofRunningProgram();
        const auto info = installation.programInfoPlist("Wren.app");
        config_ = Configuration::fromInfoPlist(info);
        settings_ = std::make_unique<WrenGlobalSettings>(
            config_, Folders::current(config_.kiteBundleIdentifier), info, installation);
        makeDirectory(settings_->appSupportDir);
        screens_ = std::make_unique<cli::TerminalScreens>(
            cli::TerminalScreens::Options{o_.json, o_.now, false, &strings_});
        const std::string bundles = cli::bundlesFolder(o_.bundlesDir, *settings_);
        // The texts the user reads are Wren's window texts.
        cli::loadWrenWords(strings_, bundles);
        server_ = ServerPlugin::load(joinPath(bundles, "VELASRV.bundle"));
        if (!server_.present()) {
            screens_->error({{"event", "error"}, {"text", "VELASRV.bundle is missing"}},
                            "VELASRV.bundle is missing in " + bundles);
            return kExitFailed;
        }
        // "check" and "predownload" both go to firmware(), which tells them apart by the command
        // name.
        if (o_.command == "resend") return resend();
        return firmware();
    }

  private:
    int resend() {
        // Resends the logs in the SendingFailLog folder of the application-support directory.
        auto resend = FailLogResend::create(joinPath(settings_->appSupportDir, "SendingFailLog"),
                                            server_, main_);
        bool kept = false;
        // One line per log file. kept turns true once any file reports "kept" and stays true.
        resend->setFileResult([&](const std::string& path, const std::string& result) {
            kept = kept || result == "kept";
            const auto file = lastPathComponent(path);
            screens_->say({{"event", "log"}, {"file", file}, {"result", result}},
                          result == "kept" ? "Kept for a later try: " + file : "Sent: " + file);
        });
        // One round over the folder ends the command by stopping the loop.
        resend->setRoundFinished([this] { main_.quit(); });
        // The lambda holds its own copy of resend, so the object lives while the loop runs.
        main_.post([resend] { resend->sendSendingFailLogStart(); });
        main_.run();
        // Status 1 when any log is kept for a later try, otherwise 0.
        const int status = kept ? kExitFailed : kExitOk;
        screens_->say({{"event", "finished"}, {"exit", status}},
                      kept ? "Some logs could not be sent; they are kept for the next try." : "");
        return status;
    }

    int firmware() {
        CheckTimes times(settings_->autoCheckTimeStampFilePath, RealClock::shared(),
                         settings_->autoBinaryUpdateCheckInterval);
        const bool periodic = o_.command == "check";
        // The periodic check exits with 0 when it is not due, unless --force is given. Nothing is
        // scanned or fetched, and no time stamp is written.
        if (periodic && !o_.force && !times.isTimeToAutocheck(CheckTimes::kDev)) {
            screens_->say({{"event", "finished"}, {"result", "notDue"}, {"exit", kExitOk}},
                          "The check is not due yet (it runs a week after the last one); "
                          "--force runs it now.");
            return kExitOk;
        }
        // The device registry is created only once the check will really run.
        registry_ = std::make_unique<DeviceManager>(*settings_, nullptr,
                                                    UsbScanner::fromEnvironment(), main_);
        // The same wiring as the tray's.
        FirmwareDownEnvironment env =
            realFirmwareEnvironment(*settings_, config_, *registry_, main_, *screens_, server_);
        FirmwareDownController::Request request;
        // The periodic check is silent. With --bootstrap the request names that one phone, with
        // "BOOTSTRAP" as its caller.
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
        // The result is the name of the last window shown, or "done" when none was shown.
        std::string result = screens_->lastWindow().empty() ? "done" : screens_->lastWindow();
        // A server error code outranks the window: status 1 and "error". Otherwise the
        // not-enough-space window gives 3 and no network gives 1.
        if (auto code = controller->errorCode()) {
            status = kExitFailed;
            result = "error";
            screens_->error({{"event", "error"}, {"code", *code}},
                            screens_->words({"WREN_ServerError", {std::to_string(*code)}}));
        } else if (result == firmwareWindowName(FirmwareWindow::NotEnoughSpace)) {
            status = kExitNoSpace;
        } else if (result == firmwareWindowName(FirmwareWindow::NoNetwork)) {
            status = kExitFailed;
        }
        // The check shows no windows: it says what it found (it printed nothing before).
        std::string found;
        // Only a successful periodic check describes its findings, joining the sentences with
        // single spaces.
        if (periodic && status == kExitOk) {
            const auto f = controller->findings();
            // Joins names in prose: ["A"] → "A", ["A","B"] → "A and B", ["A","B","C"] → "A, B and
            // C".
            auto names = [](const std::vector<std::string>& list) {
                std::string text;
                for (size_t i = 0; i < list.size(); ++i)
                    text += (i == 0 ? "" : i + 1 == list.size() ? " and " : ", ") + list[i];
                return text;
            };
            if (!f.newer.empty())
                found += "Newer software is available for " + names(f.newer) + ".";
            if (!f.downloadedAlready.empty())
                found += std::string(found.empty() ? "" : " ") + "The newest software for " +
                         names(f.downloadedAlready) + " is downloaded already.";
            if (f.upToDate)
                found += std::string(found.empty() ? "" : " ") +
                         "A phone already runs the newest software.";
            if (f.notAvailable)
                found += std::string(found.empty() ? "" : " ") +
                         "The server offers no software for a phone.";
            if (f.skippedInDownloadMode)
                found += std::string(found.empty() ? "" : " ") +
                         "A phone in download mode was passed over (repair it with Kite).";
            if (found.empty()) found = "No phone last connected with Kite to check.";
        }
        nlohmann::json finishedEvent = {{"event", "finished"}, {"result", result}, {"exit", status}};
        // "found" is added to the JSON line only when there is something to say.
        if (!found.empty()) finishedEvent["found"] = found;
        screens_->say(finishedEvent, found);
        return status;
    }

    Options o_;
    Configuration config_;
    std::unique_ptr<WrenGlobalSettings> settings_;
    WrenStrings strings_;
    std::unique_ptr<cli::TerminalScreens> screens_;
    std::unique_ptr<DeviceManager> registry_;
    ServerPlugin server_;
    EventLoopMainThread main_;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    cli::InstallOptions install;
    std::string logFile;
    bool verbose = false, debug = false, version = false, silent = false;

    CLI::App app{"wrenctl: Wren, the firmware agent, on a terminal.", "wrenctl"};
    app.get_formatter()->column_width(30);
    // The positional command is optional for the parser but must be one of the six names. A
    // missing one is rejected below with status 2.
    app.add_option("command", options.command,
                   "check: the periodic device check (when due, a week after the last): a silent "
                   "check and pre-download of every phone last connected with Kite\n"
                   "predownload: the check from the menu: every phone last connected with Kite, "
                   "or the one given with --bootstrap\n"
                   "resend: re-send the download logs Kite could not send\n"
                   "install-plugins: install or update the plugins from the server\n"
                   "install-kite: install Kite, or upgrade it when the server has a newer one\n"
                   "software-update: download newer Wren, Kite and plugins for Wren Updater")
        ->check(CLI::IsMember({"check", "predownload", "resend", "install-plugins", "install-kite",
                               "software-update"}));
    app.add_flag("--force", options.force, "check: run even when the check is not due");
    // The option object is kept so that count() can tell whether --bootstrap was given at all.
    auto* bootstrap = app.add_option("--bootstrap", options.bootstrap,
                                     "predownload: the phone the installer just set up "
                                     "(MODEL:IMEI)")
                         ->check(cli_values::text());
    app.add_flag("--now", options.now,
                 "answer \"upgrade now\" (starts Kite) or, for software-update, install now");
    // --silent goes only to the install commands' options, not into Options.
    app.add_flag("--silent", silent, "software-update: the periodic check (no progress windows)");
    app.add_option("--bundles", options.bundlesDir,
                   "folder with VELASRV.bundle (default: the user's installed one, else the "
                   "staged or packaged one beside this program)")
        ->check(cli_values::text());
    app.add_flag("--json", options.json, "one JSON object per line on standard output");
    app.add_option("--log", logFile,
                   "write the log to FILE (default: a new file per run in "
                   "$XDG_STATE_HOME/BRXSoftwareUpdate/logs)")
        ->check(cli_values::text());
    app.add_flag("--verbose", verbose, "copy the log to standard error");
    app.add_flag("--debug", debug, "log encrypted blobs and whole server messages too");
    app.add_flag("--version", version, "print the version and exit");
    app.footer(kExitStatusText);
    try {
        // Any parse error is handed to exitOnParseError, with 2 as the usage status.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return cli_values::exitOnParseError(app, e, kExitUsage);
    }
    if (version) {
        // The version comes from the running program's Info.plist. It falls back to the compiled
        // project version when the key is missing or not a string.
        const auto info = runningProgramInfoPlist();
        const auto it = info.find("CFBundleShortVersionString");
        std::cout << "wrenctl "
                  << (it != info.end() && it->is_string() ? it->get<std::string>()
                                                          : std::string(BRX_PROJECT_VERSION))
                  << std::endl;
        return kExitOk;
    }
    if (options.command.empty()) {
        std::cerr << "wrenctl: a command is needed\nRun with --help for more information."
                  << std::endl;
        return kExitUsage;
    }
    // --bootstrap is accepted only with predownload and a value that contains ':'. For example,
    // "predownload --bootstrap ABC" exits with 2.
    if (bootstrap->count() &&
        (options.command != "predownload" || options.bootstrap.find(':') == std::string::npos)) {
        std::cerr << "wrenctl: --bootstrap MODEL:IMEI goes with predownload" << std::endl;
        return kExitUsage;
    }
    std::string error;
    // A log that cannot be opened is fatal (status 2) only when --log named the file. A failing
    // default log is reported and the run goes on.
    const auto logPath = openRunLog({"wrenctl", logFile, verbose, debug}, error);
    if (!error.empty()) {
        std::cerr << "wrenctl: " << error << std::endl;
        if (!logFile.empty()) return kExitUsage;
    }
    logf("wrenctl %s", options.command.c_str());
    int status = kExitOk;
    // The shared flags are copied into the install commands' own options.
    if (cli::isInstallCommand(options.command)) {
        install.command = options.command;
        install.json = options.json;
        install.now = options.now;
        install.silent = silent;
        install.bundlesDir = options.bundlesDir;
        status = cli::runInstallCommand(install);
    } else {
        // The process ends without tearing the objects down: the plugin's and the controller's
        // worker threads may still be delivering their last events to the event loop when the
        // command is done, and nothing of theirs needs to be waited for (every file is written
        // by then).
        auto* ctl = new Wrenctl(std::move(options));
        status = ctl->run();
    }
    // After a failure, the user is told where this run's log is.
    if (status != kExitOk && !logPath.empty())
        std::cerr << "wrenctl: the log of this run is " << logPath << std::endl;
    // std::_Exit runs no destructors and does not flush stdio, so every output stream is flushed
    // by hand first.
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}
