// wrenctl's installers: the plugins, Kite, and the software update check for Wren Updater.
#include "wren/cli/install_commands.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/settings/app_settings.h"
#include "common/settings/global_settings.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "wren/core/app_launch.h"
#include "wren/install/install_package.h"
#include "wren/install/install_plugin.h"
#include "wren/install/update_kite_package.h"
#include "wren/install/version_compare.h"

namespace brx::wren::cli {

namespace {

const std::set<std::string> kCommands = {"install-plugins", "install-kite", "software-update"};
constexpr int kExitOk = 0, kExitFailed = 1, kExitUsage = 2;

int usage(const std::string& problem = {}) {
    if (!problem.empty()) std::cerr << "wrenctl: " << problem << "\n";
    std::cerr << R"(usage: wrenctl [options] install-plugins|install-kite|software-update
  install-plugins      install or update VELADEV.bundle and VELASRV.bundle from the server
  install-kite         install Kite, or upgrade it when the server has a newer version
  software-update      download newer Wren, Kite and plugins for Wren Updater
options:
  --now                software-update: install now (starts Wren Updater) instead of later
  --silent             software-update: the periodic check (no progress windows)
  --json               one JSON object per line on stdout
  --log FILE           write the log to FILE instead of stderr
exit status: 0 done, 1 failed, 2 usage
)";
    return kExitUsage;
}

// Progress bars on standard error, or JSON lines on standard output.
class Output {
  public:
    explicit Output(bool json) : json_(json) {}
    void emit(const nlohmann::json& event) {
        if (json_) {
            std::cout << event.dump() << "\n" << std::flush;
            return;
        }
        endBar();
        std::cerr << event.dump() << "\n";
    }
    // Shown when the whole percent changes.
    void progress(const std::string& item, const std::string& step, double percent) {
        const int whole = static_cast<int>(percent);
        if (item == lastItem_ && step == lastStep_ && whole == lastPercent_) return;
        lastItem_ = item;
        lastStep_ = step;
        lastPercent_ = whole;
        if (json_) {
            emit({{"event", "progress"}, {"item", item}, {"step", step}, {"percent", percent}});
            return;
        }
        const int filled = static_cast<int>(std::clamp(percent, 0.0, 100.0) / 5);
        std::fprintf(stderr, "\r%-16s %-9s [%-20s] %3.0f%%", item.c_str(), step.c_str(),
                     std::string(static_cast<size_t>(filled), '#').c_str(), percent);
        barShown_ = true;
    }
    void endBar() {
        if (barShown_) std::cerr << "\n";
        barShown_ = false;
    }

  private:
    bool json_;
    bool barShown_ = false;
    std::string lastItem_, lastStep_;
    int lastPercent_ = -1;
};

// The update check's windows on the terminal.
class TerminalUpdateScreens final : public UpdateScreens {
  public:
    TerminalUpdateScreens(Output& out, bool now) : out_(out), now_(now) {}
    bool askContinueWithoutNetwork() override {
        out_.emit({{"event", "window"}, {"window", "noNetwork"}, {"answer", "WREN_Cancel"}});
        return false;
    }
    void showUpdateProgress() override { out_.emit({{"event", "downloading"}}); }
    void setUpdateProgress(double percent) override {
        out_.progress("software", "download", percent);
    }
    void hideUpdateProgress() override { out_.endBar(); }
    void setUpdatePiece(const UpdatePiece& piece, std::size_t, std::size_t) override {
        out_.emit({{"event", "downloading"}, {"type", piece.type}, {"version", piece.version}});
    }
    void showUpToDate() override { out_.emit({{"event", "window"}, {"window", "upToDate"}}); }
    void showServerError(int code) override {
        out_.emit({{"event", "window"}, {"window", "serverError"}, {"code", code}});
    }
    bool askInstallNow(const std::vector<UpdatePiece>& pieces) override {
        std::vector<std::string> names;
        for (const auto& p : pieces) names.push_back(p.fileName);
        out_.emit({{"event", "window"},
                   {"window", "installNowOrLater"},
                   {"files", names},
                   {"answer", now_ ? "installNow" : "installLater"}});
        return now_;
    }

  private:
    Output& out_;
    bool now_;
};

struct Options {
    std::string command;
    bool json = false, now = false, silent = false;
};

class Installer {
  public:
    explicit Installer(Options o) : o_(std::move(o)), out_(o_.json) {
        config_ = Configuration::forRunningProgram();
        settings_ = std::make_unique<WrenGlobalSettings>(
            config_, Folders::current(config_.kiteBundleIdentifier), runningProgramInfoPlist());
        // Outside Wren's bundle there are no initial versions: anything installed is newer.
        for (auto* initial : {&settings_->initialPluginVersion, &settings_->initialKiteVersion,
                              &settings_->initialWrenVersion})
            if (initial->empty()) *initial = "0.0.0";
        makeDirectories(settings_->appSupportDir);
        env_.settings = settings_.get();
        env_.clock = &RealClock::shared();
        env_.driverIds = driver::DriverIds::fromConfiguration(config_);
    }

    int run() {
        if (o_.command == "install-plugins") return installPlugins();
        if (o_.command == "install-kite") return installKite();
        return softwareUpdate();
    }

  private:
    int finished(int status, const std::string& result) {
        out_.emit({{"event", "finished"}, {"result", result}, {"exit", status}});
        return status;
    }

    int installPlugins() {
        InstallPlugin plugin(env_);
        for (int index = 0; index < 2; ++index) {
            const std::string type = *InstallPlugin::pluginTypeString(index);
            const std::string local = plugin.localVersion(type);
            nlohmann::json answer;
            plugin.checkPluginInfoProc(
                [&](int tag, const std::string&, const nlohmann::json& value) { answer = value; },
                {{"pluginType", type}, {"localVersion", local}, {"mode", plugin.accessMode()}});
            if (!answer.is_object()) {
                out_.emit(
                    {{"event", "error"}, {"item", type}, {"step", "query"}, {"code", answer}});
                return finished(kExitFailed, "error");
            }
            const std::string server = answer.value("serverVersion", "");
            out_.emit({{"event", "version"}, {"item", type}, {"local", local}, {"server", server}});
            if (!isNewerVersion(server, local)) continue;
            nlohmann::json failure;
            answer["mode"] = plugin.accessMode();
            plugin.installPluginProc(
                [&](int tag, const std::string&, const nlohmann::json& value) {
                    if (tag == InstallPlugin::kDownloadProgress)
                        out_.progress(type, "download", value.get<double>());
                    if (tag == InstallPlugin::kUnzipProgress && value.get<double>() >= 100)
                        out_.progress(type, "install", 100);
                    if (tag == InstallPlugin::kFailed && failure.is_null()) failure = value;
                },
                answer, true);
            out_.endBar();
            if (!failure.is_null()) {
                out_.emit({{"event", "error"}, {"item", type}, {"code", failure}});
                return finished(kExitFailed, "error");
            }
            out_.emit(
                {{"event", "installed"}, {"item", type}, {"version", plugin.localVersion(type)}});
        }
        return finished(kExitOk, "done");
    }

    int installKite() {
        InstallPackage package(env_);
        const std::string local = KiteVersion(*settings_);
        nlohmann::json info;
        package.checkPackageInfoProc(
            [&](int, const std::string&, const nlohmann::json& value) { info = value; },
            {{"packageType", "kite"}, {"localVersion", local}});
        if (!info.is_object()) {
            out_.emit({{"event", "error"}, {"item", "kite"}, {"step", "query"}, {"code", info}});
            return finished(kExitFailed, "error");
        }
        const std::string server = info.value("serverVersion", "");
        out_.emit({{"event", "version"}, {"item", "kite"}, {"local", local}, {"server", server}});
        if (!isNewerVersion(server, local)) return finished(kExitOk, "upToDate");
        nlohmann::json failure;
        bool installed = false;
        package.downloadAndInstallPackage(
            [&](int tag, const std::string&, const nlohmann::json& value) {
                if (tag == InstallPackage::kDownloadProgress)
                    out_.progress("kite", "download", value.get<double>());
                if (tag == InstallPackage::kUnzipProgress && value.get<double>() >= 100)
                    out_.progress("kite", "install", 100);
                if (tag == InstallPackage::kInstalled) installed = true;
                if (tag == InstallPackage::kFailed && failure.is_null()) failure = value;
            },
            info, true);
        out_.endBar();
        if (!installed) {
            out_.emit({{"event", "error"}, {"item", "kite"}, {"code", failure}});
            return finished(kExitFailed, "error");
        }
        out_.emit({{"event", "installed"}, {"item", "kite"}, {"version", KiteVersion(*settings_)}});
        return finished(kExitOk, "done");
    }

    int softwareUpdate() {
        EventLoopMainThread main;
        TerminalUpdateScreens screens(out_, o_.now);
        UpdateEnvironment env{env_, &main, &screens, nullptr};
        std::vector<std::string> files, versions;
        auto controller = std::make_unique<UpdateKitePackage>(
            env, o_.silent,
            [&](const std::vector<std::string>& f, const std::vector<std::string>& v, bool) {
                files = f;
                versions = v;
                main.quit();
            });
        main.post([&] { controller->checkSoftwareUpdate(); });
        main.run();
        controller.reset();
        if (files.empty()) return finished(kExitOk, "nothingToInstall");
        const bool launched = launchWrenUpdater(
            *settings_, files, versions, o_.silent,
            [&](const std::string& path, const std::vector<std::string>& args) {
                out_.emit({{"event", "updater"}, {"path", path}, {"arguments", args}});
                return launchApplication(path, args);
            });
        return finished(launched ? kExitOk : kExitFailed, launched ? "updaterStarted" : "error");
    }

    Options o_;
    Output out_;
    Configuration config_;
    std::unique_ptr<WrenGlobalSettings> settings_;
    InstallEnvironment env_;
};

}  // namespace

bool isInstallCommand(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (kCommands.count(argv[i])) return true;
    return false;
}

int runInstallCommand(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--json") {
            options.json = true;
        } else if (a == "--now") {
            options.now = true;
        } else if (a == "--silent") {
            options.silent = true;
        } else if (a == "--log") {
            if (i + 1 >= argc) return usage("--log needs a file");
            auto file = std::make_shared<std::ofstream>(argv[++i], std::ios::app);
            if (!*file) return usage(std::string("cannot write ") + argv[i]);
            setLogSink([file](const std::string& line) { *file << line << '\n' << std::flush; });
        } else if (a == "--bundles") {
            ++i;  // the plugins are installed, not loaded: the option is accepted and unused
        } else if (!a.empty() && a[0] == '-') {
            return usage("unknown option " + a);
        } else if (options.command.empty() && kCommands.count(a)) {
            options.command = a;
        } else {
            return usage("one command only");
        }
    }
    if (options.command.empty()) return usage();
    return Installer(std::move(options)).run();
}

}  // namespace brx::wren::cli
