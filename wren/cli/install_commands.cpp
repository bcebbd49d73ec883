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

constexpr int kExitOk = 0, kExitFailed = 1;

// Events and progress bars on standard output (JSON lines with --json); the bar is redrawn in
// place only on a terminal, else a line per 10 %.
class Output {
  public:
    explicit Output(bool json) : json_(json), redraw_(::isatty(STDOUT_FILENO)) {}
    void emit(const nlohmann::json& event) {
        logf("%s", event.dump().c_str());
        if (json_) {
            std::cout << event.dump() << "\n" << std::flush;
            return;
        }
        endBar();
        std::cout << event.dump() << std::endl;
    }
    // Shown when the whole percent changes.
    void progress(const std::string& item, const std::string& step, double percent) {
        const int whole = static_cast<int>(percent);
        if (item == lastItem_ && step == lastStep_ && whole == lastPercent_) return;
        if (item != lastItem_ || step != lastStep_) lastTenth_ = -1;
        lastItem_ = item;
        lastStep_ = step;
        lastPercent_ = whole;
        if (json_) {
            emit({{"event", "progress"}, {"item", item}, {"step", step}, {"percent", percent}});
            return;
        }
        const int filled = static_cast<int>(std::clamp(percent, 0.0, 100.0) / 5);
        if (!redraw_) {
            if (whole / 10 == lastTenth_) return;
            lastTenth_ = whole / 10;
        }
        std::fprintf(stdout, "%s%-16s %-9s [%-20s] %3.0f%%%s", redraw_ ? "\r" : "", item.c_str(),
                     step.c_str(), std::string(static_cast<size_t>(filled), '#').c_str(), percent,
                     redraw_ ? "" : "\n");
        std::fflush(stdout);
        barShown_ = redraw_;
    }
    void endBar() {
        if (barShown_) std::cout << std::endl;
        barShown_ = false;
    }

  private:
    bool json_;
    bool redraw_;
    bool barShown_ = false;
    int lastTenth_ = -1;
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
    void showUpdateThroughPackageManager(const std::vector<std::string>& names) override {
        out_.emit({{"event", "window"},
                   {"window", "updateThroughPackageManager"},
                   {"text", "WREN_SoftwareThroughPackageManager"},
                   {"newer", names}});
    }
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

using Options = InstallOptions;

class Installer {
  public:
    explicit Installer(Options o) : o_(std::move(o)), out_(o_.json) {
        // The installation wrenctl belongs to (<installation>/bin/wrenctl) gives Wren's Info.plist.
        const Installation installation = Installation::ofRunningProgram();
        const auto info = installation.programInfoPlist("Wren.app");
        config_ = Configuration::fromInfoPlist(info);
        settings_ = std::make_unique<WrenGlobalSettings>(
            config_, Folders::current(config_.kiteBundleIdentifier), info, installation);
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
        UpdateEnvironment env{env_, &main, &screens, nullptr, nullptr};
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

bool isInstallCommand(const std::string& command) {
    return command == "install-plugins" || command == "install-kite" ||
           command == "software-update";
}

int runInstallCommand(const InstallOptions& options) { return Installer(options).run(); }

}  // namespace brx::wren::cli
