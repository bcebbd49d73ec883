// wrenctl's installers: the plugins, Kite, and the software update check for Wren Updater.
#include "wren/cli/install_commands.h"

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/settings/app_settings.h"
#include "common/settings/global_settings.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "wren/cli/terminal_screens.h"
#include "wren/core/app_launch.h"
#include "wren/core/firmware_down_controller.h"
#include "wren/install/install_package.h"
#include "wren/install/install_plugin.h"
#include "wren/install/update_kite_package.h"
#include "wren/install/version_compare.h"
#include "wren/ui/wren_runtime.h"

namespace brx::wren::cli {

namespace {

constexpr int kExitOk = 0, kExitFailed = 1;

// The initial version wrenctl counts for a piece that is not installed.
constexpr const char* kNotInstalled = "0.0.0";

// Upper-cases only an ASCII first letter a-z and returns anything else unchanged, empty text
// included; for example "the phone plugin 1.4.0" becomes "The phone plugin 1.4.0", so it can open
// a sentence.
std::string capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// "the phone plugin 1.4.0" ("the phone plugin" without a version), in the windows' words.
std::string pieceWords(const TerminalScreens& screens, const UpdatePiece& piece) {
    // The piece's key is filled with its version. Trailing spaces, such as those left when the
    // version slot is empty, are trimmed so that a following " is up to date." reads with a single
    // space.
    std::string name = screens.words({updatePieceKey(piece), {piece.version}});
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

// The installers' progress: with --json a `progress` line when the whole percent changes, else
// the terminal's bar (redrawn on a terminal, a line per 10 % otherwise).
class Progress {
  public:
    // Holds a reference to the terminal screens, which must outlive it. The Installer keeps both
    // as members, screens_ declared first.
    Progress(TerminalScreens& screens, bool json) : screens_(screens), json_(json) {}
    // Without --json, every value goes straight to the terminal bar. With --json, a line is
    // printed only when the item, the step or the whole percent changes. For example, 41.2 then
    // 41.9 for the same download print once, and 42.0 prints again. The line carries the unrounded
    // percent.
    void operator()(const std::string& item, const std::string& step, double percent) {
        if (!json_) return screens_.setProgress(percent);
        const int whole = static_cast<int>(percent);
        if (item == item_ && step == step_ && whole == percent_) return;
        item_ = item;
        step_ = step;
        percent_ = whole;
        screens_.say({{"event", "progress"}, {"item", item}, {"step", step}, {"percent", percent}},
                     {});
    }
    // Clearing item_ and percent_ makes the next call print again, even for the same item, step
    // and percent. Otherwise a new phase that starts at 0 % after an earlier 0 % would stay
    // silent.
    void end() {
        screens_.hideProgress();
        item_.clear();
        percent_ = -1;
    }

  private:
    TerminalScreens& screens_;
    bool json_;
    std::string item_, step_;
    // -1 means no whole percent has been printed yet, and no cast of a non-negative percent can
    // equal it.
    int percent_ = -1;
};

// The update check's windows on the terminal, in the tray windows' words; each question gets
// the command line's answer.
class TerminalUpdateScreens final : public UpdateScreens {
  public:
    // now_ is the command line's answer to the install question (--now). No question is ever asked
    // interactively.
    TerminalUpdateScreens(TerminalScreens& screens, Progress& progress, bool now)
        : screens_(screens), progress_(progress), now_(now) {}
    // Answers Cancel: the update check does not go on without a network. The recorded "noNetwork"
    // window later gives exit status 1.
    bool askContinueWithoutNetwork() override {
        window("noNetwork", {"WREN_NoInternetConnection", {}}, "WREN_Cancel");
        return false;
    }
    void showUpdateProgress() override { screens_.say({{"event", "downloading"}}, {}); }
    // The running bar is closed before the piece is announced. index is zero-based, so the first
    // of three pieces reads "1" and "3".
    void setUpdatePiece(const UpdatePiece& piece, std::size_t index, std::size_t count) override {
        progress_.end();
        screens_.say(
            {{"event", "downloading"}, {"type", piece.type}, {"version", piece.version}},
            screens_.words({"WREN_SoftwareDownloadingPiece",
                            {name(piece), std::to_string(index + 1), std::to_string(count)}}));
    }
    void setUpdateProgress(double percent) override { progress_("software", "download", percent); }
    void hideUpdateProgress() override { progress_.end(); }
    void showUpToDate() override { window("upToDate", {"WREN_SoftwareUpToDate", {}}, "WREN_OK"); }
    void showUpdateThroughPackageManager(const std::vector<std::string>& names) override {
        window("updateThroughPackageManager", {"WREN_SoftwareThroughPackageManager", {}}, "WREN_OK",
               {{"newer", names}});
    }
    // Goes to the error channel instead of through window(), but still records "serverError",
    // which softwareUpdate turns into exit status 1.
    void showServerError(int code) override {
        lastWindow_ = "serverError";
        screens_.error({{"event", "window"},
                        {"window", "serverError"},
                        {"text", "WREN_ServerError"},
                        {"code", code}},
                       screens_.words({"WREN_ServerError", {std::to_string(code)}}));
    }
    // window() records "installNow" or "installLater" as the last window. The extra field "window"
    // then overrides the name in the JSON line, so --json prints "installNowOrLater" for both
    // cases while lastWindow() still tells them apart.
    bool askInstallNow(const std::vector<UpdatePiece>& pieces) override {
        std::vector<std::string> files, names;
        for (const auto& p : pieces) {
            files.push_back(p.fileName);
            names.push_back(name(p));
        }
        window(now_ ? "installNow" : "installLater",
               {"WREN_SoftwareDownloadedPieces", {FirmwareDownController::joinDeviceNames(names)}},
               now_ ? "WREN_UpgradeNow" : "WREN_UpgradeLater",
               {{"window", "installNowOrLater"},
                {"files", files},
                {"answer", now_ ? "installNow" : "installLater"}});
        // The answer is true only with --now, which starts the installation.
        return now_;
    }
    // The last window shown, empty when none.
    const std::string& lastWindow() const { return lastWindow_; }
    std::string name(const UpdatePiece& piece) const { return pieceWords(screens_, piece); }

  private:
    // A window: its words and the answer given ("[OK]"), or a `window` line with --json.
    void window(const std::string& name, const WrenText& message, const char* answer,
                const nlohmann::json& extra = nlohmann::json::object()) {
        // The name is recorded before anything is printed, so softwareUpdate can tell from
        // lastWindow() how the check ended. The bar is closed so the window's text starts on a
        // line of its own.
        lastWindow_ = name;
        progress_.end();
        nlohmann::json event = {
            {"event", "window"}, {"window", name}, {"text", message.key}, {"answer", answer}};
        // Keys in extra are added to the event and replace any of the same name.
        event.update(extra);
        // Prints the text followed by two spaces and the bracketed answer, e.g. "…  [OK]".
        screens_.say(event, screens_.words(message) + "  [" + screens_.words({answer, {}}) + "]");
    }

    TerminalScreens& screens_;
    Progress& progress_;
    bool now_;
    std::string lastWindow_;
};

using Options = InstallOptions;

class Installer {
  public:
    // The members are initialised in declaration order: o_, then strings_, then screens_ (which
    // keeps a pointer to strings_), then progress_. strings_ is filled only later in the body,
    // before anything is said.
    explicit Installer(Options o)
        : o_(std::move(o)),
          screens_({o_.json, o_.now, false, &strings_}),
          progress_(screens_, o_.json) {
        // The installation wrenctl belongs to (<installation>/bin/wrenctl) gives Wren's Info.plist.
        const Installation installation = Installation::ofRunningProgram();
        const auto info = installation.programInfoPlist("Wren.app");
        // Wren's configuration and global settings come from the installation's Info.plist.
        // settings_ is created on the heap because it is built from config_ and the plist only
        // here.
        config_ = Configuration::fromInfoPlist(info);
        settings_ = std::make_unique<WrenGlobalSettings>(
            config_, Folders::current(config_.kiteBundleIdentifier), info, installation);
        // Outside Wren's bundle there are no initial versions: anything installed is newer.
        for (auto* initial : {&settings_->initialPluginVersion, &settings_->initialKiteVersion,
                              &settings_->initialWrenVersion})
            if (initial->empty()) *initial = kNotInstalled;
        // The application-support folder must exist before the installers or the settings write
        // under it.
        makeDirectories(settings_->appSupportDir);
        // What the user reads are the words of Wren's windows.
        loadWrenWords(strings_, bundlesFolder(o_.bundlesDir, *settings_));
        // env_ shares settings_ by a raw pointer, which stays valid because both belong to this
        // Installer.
        env_.settings = settings_.get();
        env_.clock = &RealClock::shared();
        env_.driverIds = driver::DriverIds::fromConfiguration(config_);
    }

    // Any command other than the two installers is taken as software-update; runInstallCommand is
    // reached only for the three install commands.
    int run() {
        if (o_.command == "install-plugins") return installPlugins();
        if (o_.command == "install-kite") return installKite();
        return softwareUpdate();
    }

  private:
    // The outcome: its words (none: nothing more to say) and the `finished` line.
    int finished(int status, const std::string& result, const std::string& text = {}) {
        // Closes the bar, prints the `finished` line with the result and the exit status, and
        // returns the status, so callers can end with `return finished(...)`.
        progress_.end();
        screens_.say({{"event", "finished"}, {"result", result}, {"exit", status}}, text);
        return status;
    }
    std::string pieceName(const UpdatePiece& piece) const { return pieceWords(screens_, piece); }
    // "Checking the server for a newer version of the phone plugin 1.0.0…"
    void sayChecking(const std::string& type, bool plugin, const std::string& local) {
        // A piece that is not installed (local version "0.0.0") is phrased without "a newer
        // version of", e.g. "Checking the server for the phone plugin…".
        const std::string text =
            local == kNotInstalled
                ? "Checking the server for " + pieceName({type, plugin, "", ""}) + "…"
                : "Checking the server for a newer version of " +
                      pieceName({type, plugin, local, ""}) + "…";
        screens_.say({{"event", "checking"}, {"item", type}, {"local", local}}, text);
    }
    // The version question failed: the server's error in the windows' words.
    int queryFailed(const std::string& type, const nlohmann::json& code) {
        // A code that is not a number, such as a null answer when the callback never ran, is shown
        // as error "0". The JSON line still carries the original value.
        const std::string number = code.is_number() ? code.dump() : "0";
        screens_.error({{"event", "error"}, {"item", type}, {"step", "query"}, {"code", code}},
                       screens_.words({"WREN_ServerError", {number}}));
        return finished(kExitFailed, "error");
    }
    // A download or unpack failed; the installed version stays.
    int installFailed(const UpdatePiece& piece, const nlohmann::json& code) {
        // Reports the failure and finishes with status 4 (kExitInstallFailed).
        progress_.end();
        const std::string number = code.is_number() ? code.dump() : "0";
        screens_.error({{"event", "error"}, {"item", piece.type}, {"code", code}},
                       "The download or installation of " + pieceName(piece) + " failed (error " +
                           number + "). The installed version is kept; try again later.");
        return finished(kExitInstallFailed, "error");
    }
    void sayDownloading(const UpdatePiece& piece, std::size_t index, std::size_t count) {
        screens_.say(
            {{"event", "downloading"}, {"item", piece.type}, {"version", piece.version}},
            screens_.words({"WREN_SoftwareDownloadingPiece",
                            {pieceName(piece), std::to_string(index + 1), std::to_string(count)}}));
    }
    void sayInstalling(const std::string& type) {
        progress_.end();
        screens_.say({{"event", "installing"}, {"item", type}},
                     screens_.words({"WREN_Installing", {}}));
    }

    // Checks both plugin types in order, indices 0 and 1, and installs each one the server has
    // newer. The first failed query or install ends the command at once, so the second plugin is
    // then not looked at.
    int installPlugins() {
        InstallPlugin plugin(env_);
        bool any = false;
        for (int index = 0; index < 2; ++index) {
            const std::string type = *InstallPlugin::pluginTypeString(index);
            const std::string local = plugin.localVersion(type);
            sayChecking(type, true, local);
            nlohmann::json answer;
            // The callback keeps only the last value reported, whatever its tag. If nothing is
            // reported, answer stays null.
            plugin.checkPluginInfoProc(
                [&](int, const std::string&, const nlohmann::json& value) { answer = value; },
                {{"pluginType", type}, {"localVersion", local}, {"mode", plugin.accessMode()}});
            // A non-object answer, null included, is treated as a failed query.
            if (!answer.is_object()) return queryFailed(type, answer);
            // A missing "serverVersion" gives "", which is then compared like any other version.
            const std::string server = answer.value("serverVersion", "");
            const bool newer = isNewerVersion(server, local);
            // When the server's version is newer, the text is left empty because the download
            // announcement follows at once.
            screens_.say(
                {{"event", "version"}, {"item", type}, {"local", local}, {"server", server}},
                newer ? std::string()
                      : capitalised(pieceName({type, true, local, ""})) + " is up to date.");
            if (!newer) continue;
            const UpdatePiece piece{type, true, server, ""};
            // The position counts over both types even when the first was skipped; an update of
            // the second plugin alone reads "2 of 2".
            sayDownloading(piece, static_cast<std::size_t>(index), 2);
            nlohmann::json failure;
            bool installing = false;
            // The server's answer is reused as the install request, with the access mode added.
            answer["mode"] = plugin.accessMode();
            // Progress goes to the bar. The first "downloaded" or "unzip" event announces the
            // installing step exactly once. With --json, an unzip value of 100 or more yields one
            // final install line. Only the first failure value is kept.
            plugin.installPluginProc(
                [&](int tag, const std::string&, const nlohmann::json& value) {
                    if (tag == InstallPlugin::kDownloadProgress)
                        progress_(type, "download", value.get<double>());
                    if ((tag == InstallPlugin::kDownloaded ||
                         tag == InstallPlugin::kUnzipProgress) &&
                        !installing) {
                        installing = true;
                        sayInstalling(type);
                    }
                    if (tag == InstallPlugin::kUnzipProgress && value.get<double>() >= 100 &&
                        o_.json)
                        progress_(type, "install", 100);
                    if (tag == InstallPlugin::kFailed && failure.is_null()) failure = value;
                },
                answer, true);
            progress_.end();
            // Success here means no failure event was raised. The Kite installer also requires an
            // explicit "installed" event.
            if (!failure.is_null()) return installFailed(piece, failure);
            any = true;
            // The version is read back from the disk so the message names what is actually
            // installed, not what the server announced.
            const std::string installed = plugin.localVersion(type);
            screens_.say({{"event", "installed"}, {"item", type}, {"version", installed}},
                         capitalised(pieceName({type, true, installed, ""})) + " is installed.");
        }
        // "done" when at least one plugin was installed, "upToDate" when both were current. Either
        // way the status is 0.
        return any ? finished(kExitOk, "done", screens_.words({"WREN_InstallComplete", {}}))
                   : finished(kExitOk, "upToDate", screens_.words({"WREN_SoftwareUpToDate", {}}));
    }

    int installKite() {
        InstallPackage package(env_);
        // The local Kite version is read from the settings; it comes from the initial Kite version
        // set up in the constructor.
        const std::string local = KiteVersion(*settings_);
        sayChecking("kite", false, local);
        nlohmann::json info;
        package.checkPackageInfoProc(
            [&](int, const std::string&, const nlohmann::json& value) { info = value; },
            {{"packageType", "kite"}, {"localVersion", local}});
        // As for the plugins, a missing or non-object answer from the query callback fails the
        // command with status 1.
        if (!info.is_object()) return queryFailed("kite", info);
        const std::string server = info.value("serverVersion", "");
        const bool newer = isNewerVersion(server, local);
        screens_.say({{"event", "version"}, {"item", "kite"}, {"local", local}, {"server", server}},
                     newer
                         ? std::string()
                         : capitalised(pieceName({"kite", false, local, ""})) + " is up to date.");
        // Nothing newer: finish with 0 and "upToDate" without downloading.
        if (!newer)
            return finished(kExitOk, "upToDate", screens_.words({"WREN_SoftwareUpToDate", {}}));
        const UpdatePiece piece{"kite", false, server, ""};
        sayDownloading(piece, 0, 1);
        nlohmann::json failure;
        // installed becomes true only on the "installed" event; installing guards the single
        // "Installing" announcement.
        bool installed = false, installing = false;
        package.downloadAndInstallPackage(
            [&](int tag, const std::string&, const nlohmann::json& value) {
                if (tag == InstallPackage::kDownloadProgress)
                    progress_("kite", "download", value.get<double>());
                if ((tag == InstallPackage::kDownloaded || tag == InstallPackage::kUnzipProgress) &&
                    !installing) {
                    installing = true;
                    sayInstalling("kite");
                }
                if (tag == InstallPackage::kUnzipProgress && value.get<double>() >= 100 && o_.json)
                    progress_("kite", "install", 100);
                if (tag == InstallPackage::kInstalled) installed = true;
                if (tag == InstallPackage::kFailed && failure.is_null()) failure = value;
            },
            info, true);
        progress_.end();
        // Without an "installed" event the command fails, even when no failure value came. The
        // error code then reads "0".
        if (!installed) return installFailed(piece, failure);
        // The version in the `installed` line is read back from the settings after installation.
        screens_.say(
            {{"event", "installed"}, {"item", "kite"}, {"version", KiteVersion(*settings_)}},
            screens_.words({"WREN_InstallComplete", {}}));
        // The next step, as the Kite window's last state says it.
        return finished(kExitOk, "done", screens_.words({"WREN_Info_Complete", {}}));
    }

    int softwareUpdate() {
        // The update controller runs on this event loop; its completion callback stores the
        // downloads and stops the loop.
        EventLoopMainThread main;
        TerminalUpdateScreens screens(screens_, progress_, o_.now);
        screens_.say({{"event", "checking"}, {"item", "software"}},
                     "Checking the server for newer versions of Wren, Kite and the plugins…");
        // The tray's checks: a route to the maker's host, and (a check the user started) the
        // application server's answer within a few seconds.
        UpdateEnvironment env{env_, &main, &screens, makerHostReachable(*settings_, config_),
                              serverAnswersWithin(settings_->zuv_downloadapplicationinform_url)};
        std::vector<std::string> files, versions;
        auto controller = std::make_unique<UpdateKitePackage>(
            env, o_.silent,
            [&](const std::vector<std::string>& f, const std::vector<std::string>& v, bool) {
                files = f;
                versions = v;
                main.quit();
            });
        // Posted before run(), so the check starts from inside the loop. run() returns once the
        // completion callback calls quit().
        main.post([&] { controller->checkSoftwareUpdate(); });
        main.run();
        // The controller is destroyed while screens, main and the captured vectors are all still
        // alive.
        controller.reset();
        const std::string& window = screens.lastWindow();
        // With no downloads, the last window decides the outcome: server error → 1, no network →
        // 1, package manager → 6, "Later" → 0 with a hint, up to date → 0, and anything else → 0
        // "nothingToInstall".
        if (files.empty()) {
            if (window == "serverError") return finished(kExitFailed, "error");
            if (window == "noNetwork") return finished(kExitFailed, "noNetwork");
            if (window == "updateThroughPackageManager")
                return finished(kExitPackageManager, "throughPackageManager");
            if (window == "installLater")
                return finished(kExitOk, "nothingToInstall",
                                "wrenctl software-update --now downloads the new software again "
                                "and installs it.");
            if (window == "upToDate") return finished(kExitOk, "upToDate");
            return finished(kExitOk, "nothingToInstall");
        }
        // Wren Updater takes the downloads only when they are all there and the installation is
        // not the package manager's; the tray says why it could not start, in the same words.
        std::string why = wrenUpdaterRefusal(*settings_, files);
        const bool launched =
            why.empty() &&
            launchWrenUpdater(
                *settings_, files, versions, o_.silent,
                [&](const std::string& path, const std::vector<std::string>& args) {
                    // With --json, the updater's path and arguments are printed before it is
                    // started.
                    screens_.say({{"event", "updater"}, {"path", path}, {"arguments", args}}, {});
                    return launchApplication(path, args);
                });
        if (!launched) {
            // Used when launching failed without a refusal reason, so the error always carries a
            // reason.
            if (why.empty()) why = "Wren Updater could not be started";
            logf("WrenUpdater execution fail : %s", why.c_str());
            screens_.error({{"event", "error"}, {"text", "WREN_UpdaterNotStarted"}, {"why", why}},
                           screens_.words({"WREN_UpdaterNotStarted", {why}}));
            // Finishes with status 5 (kExitUpdaterNotStarted).
            return finished(kExitUpdaterNotStarted, "error");
        }
        return finished(kExitOk, "updaterStarted", "Wren Updater is installing the new software.");
    }

    Options o_;
    // Declared before screens_ because screens_ keeps a pointer to it, which is taken in the
    // initialiser list.
    WrenStrings strings_;
    TerminalScreens screens_;
    Progress progress_;
    Configuration config_;
    std::unique_ptr<WrenGlobalSettings> settings_;
    InstallEnvironment env_;
};

}  // namespace

// Exactly the three commands that runInstallCommand handles; main() sends every other command to
// its own controller.
bool isInstallCommand(const std::string& command) {
    return command == "install-plugins" || command == "install-kite" ||
           command == "software-update";
}

int runInstallCommand(const InstallOptions& options) {
    // Each call builds a fresh Installer, which reads the configuration and the window words
    // before running the command.
    return Installer(options).run();
}

}  // namespace brx::wren::cli
