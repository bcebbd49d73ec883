/*
 * Runs the software update check on a worker thread: it asks the package installer about the
 * "wren" and "kite" packages and the plugin installer about two plugin types, and keeps each
 * answer whose server version is newer than the local one. It then downloads those into the
 * temporary folder and asks whether to install now. Every window call goes back to the main thread
 * through postAndWait or post, and items_ is shared under mutex_ with upgradePackageInfo and
 * deleteDownloads. cancelled_ is read between steps; each path of the check ends in finish, which
 * done_ lets through once.
 */
#include "wren/install/update_kite_package.h"

#include <unistd.h>

#include <cstdlib>

#include "common/settings/app_settings.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "wren/install/version_compare.h"

namespace brx::wren {

namespace {
// Gives the value under key only when it is a JSON string; a missing key, a non-string value or a
// non-object info all give an empty string.
std::string field(const nlohmann::json& info, const char* key) {
    return info.contains(key) && info[key].is_string() ? info[key].get<std::string>() : "";
}
}  // namespace

std::string UpdateItem::fileName() const {
    // Plugins and packages keep their zip name under different keys, and the plugin flag picks
    // which key is read.
    return plugin ? field(info, "pluginName") : field(info, "packageName");
}
std::string UpdateItem::serverVersion() const {
    return field(info, "serverVersion");
}
UpdatePiece UpdateItem::piece() const {
    // The type key differs the same way; the piece carries type, plugin flag, server version and
    // file name, in that order.
    return {plugin ? field(info, "pluginType") : field(info, "packageType"), plugin,
            serverVersion(), fileName()};
}

namespace {
// The error code an answer carries (the installers send a number on failure); 0 when none.
int codeOf(const nlohmann::json& answer) {
    if (answer.is_number_integer()) return answer.get<int>();
    // atoi turns a non-numeric string into 0, so "abc" counts as no code while "12" gives 12.
    if (answer.is_string()) return std::atoi(answer.get<std::string>().c_str());
    return 0;
}
}  // namespace

// package_ and plugin_ are built from env_.install, which is already set because env_ is declared
// before them.
UpdateKitePackage::UpdateKitePackage(UpdateEnvironment env, bool silentMode, Finished finished)
    : env_(std::move(env)),
      silent_(silentMode),
      finished_(std::move(finished)),
      package_(env_.install),
      plugin_(env_.install) {}

UpdateKitePackage::~UpdateKitePackage() {
    // The flag goes up before the cancels so the worker leaves at its next check, and the join
    // keeps it from running on a destroyed object.
    cancelled_ = true;
    package_.installPackageCancel();
    plugin_.installPluginCancel();
    if (worker_.joinable()) worker_.join();
}

std::vector<UpdateItem> UpdateKitePackage::upgradePackageInfo() const {
    std::lock_guard lock(mutex_);
    return items_;
}

void UpdateKitePackage::checkSoftwareUpdate() {
    // An empty internetReachable skips the route check. A silent check reports kNoNetwork, and
    // Continue re-runs this method so the route is checked again; Cancel finishes with empty
    // lists.
    if (env_.internetReachable && !env_.internetReachable()) {
        if (silent_) return errorOccured(kNoNetwork);
        if (env_.screens->askContinueWithoutNetwork()) return checkSoftwareUpdate();
        return finish({}, {});
    }
    // A joined thread only happens in the destructor, so once started a worker stays joinable and
    // each object runs at most one check.
    if (worker_.joinable()) return;
    worker_ = std::thread([this] { queryKitePackageUpdate(); });
}

// A route to the server says little (a captive network, a server that is down): a check the user
// started goes on only once the server has answered.
bool UpdateKitePackage::waitForServer() {
    // Silent checks, and environments without serverAnswers, go on at once.
    if (silent_ || !env_.serverAnswers) return true;
    while (!cancelled_) {
        if (env_.serverAnswers()) return true;
        logf("update server does not answer");
        bool again = false;
        // The worker blocks until the question is answered; Continue loops to ask the server
        // again, Cancel gives up.
        env_.main->postAndWait([&] { again = env_.screens->askContinueWithoutNetwork(); });
        if (!again) return false;
    }
    return false;
}

void UpdateKitePackage::queryKitePackageUpdate() {
    if (!waitForServer()) return finish({}, {});
    const WrenGlobalSettings& settings = *env_.install.settings;
    int packageError = 0;
    std::vector<UpdateItem> found;
    // Packages: a failed answer is only logged; plugins: it ends the check.
    for (const auto& [type, local] :
         {std::pair<std::string, std::string>{"wren", WrenVersion(settings)},
          {"kite", KiteVersion(settings)}}) {
        nlohmann::json answer;
        // The answer is read once the call has returned; other tags leave it null.
        package_.checkPackageInfoProc(
            [&](int tag, const std::string&, const nlohmann::json& value) {
                if (tag == InstallPackage::kPackageInfo || tag == InstallPackage::kPackageFailed)
                    answer = value;
            },
            {{"packageType", type}, {"localVersion", local}});
        // An object is the package's information; anything else, a failure code or null when no
        // tag came, is logged.
        if (answer.is_object()) {
            if (isNewerVersion(field(answer, "serverVersion"), local))
                found.push_back({false, answer});
        } else {
            logf("package server version fail ( %s : %s )", type.c_str(), answer.dump().c_str());
            // Only the first nonzero code is kept: wren failing with 12 and kite with 7 leave 12.
            if (!packageError) packageError = codeOf(answer);
        }
        if (cancelled_) return finish({}, {});
    }
    for (int index = 0; index < 2; ++index) {
        const std::string type = *InstallPlugin::pluginTypeString(index);
        const std::string local = plugin_.localVersion(type);
        nlohmann::json answer;
        plugin_.checkPluginInfoProc(
            [&](int tag, const std::string&, const nlohmann::json& value) {
                if (tag == InstallPlugin::kVersion || tag == InstallPlugin::kVersionFailed)
                    answer = value;
            },
            {{"pluginType", type}, {"localVersion", local}, {"mode", plugin_.accessMode()}});
        if (!answer.is_object()) {
            logf("plugin server version fail ( %s : %s )", type.c_str(), answer.dump().c_str());
            // A plugin failure gives its own code, else the first package code: a null plugin
            // answer after a package failure with 12 reports 12, and 0 when neither gave one.
            return errorOccured(codeOf(answer) ? codeOf(answer) : packageError);
        }
        if (isNewerVersion(field(answer, "serverVersion"), local)) found.push_back({true, answer});
        if (cancelled_) return finish({}, {});
    }
    {
        std::lock_guard lock(mutex_);
        // Published before any download so that deleteDownloads and upgradePackageInfo see the
        // items.
        items_ = found;
    }

    // queryPackageUpdateFinished. Nothing newer while a package question failed is no proof of
    // being up to date.
    if (found.empty() && packageError) return errorOccured(packageError);
    if (!found.empty() && settings.packageManaged) {
        // Nothing is downloaded: the package manager brings the newer versions.
        std::vector<std::string> names;
        for (const auto& item : found) {
            const std::string type = field(item.info, item.plugin ? "pluginType" : "packageType");
            names.push_back(type + " " + item.serverVersion());
            logf("newer version through the package manager ( %s )", names.back().c_str());
        }
        env_.main->postAndWait([&] { env_.screens->showUpdateThroughPackageManager(names); });
        return finish({}, {});
    }
    if (found.empty()) {
        // A silent check with nothing newer ends without a window.
        if (!silent_) env_.main->postAndWait([this] { env_.screens->showUpToDate(); });
        return finish({}, {});
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
        const UpdateItem& item = found[i];
        // The window names each piece as its download starts; it opens with the first.
        if (!silent_ && i == 0) {
            // The first piece waits so the window is set up and shown before this download's
            // progress posts arrive; later pieces only post their name.
            env_.main->postAndWait([this, piece = item.piece(), n = found.size()] {
                env_.screens->setUpdatePiece(piece, 0, n);
                env_.screens->showUpdateProgress();
            });
        } else if (!silent_) {
            env_.main->post([this, piece = item.piece(), i, n = found.size()] {
                env_.screens->setUpdatePiece(piece, i, n);
            });
        }
        // A failed download removes every download of this check, earlier finished ones included.
        // A cancel then ends quietly; any other failure shows downloadError_, still 0 when no
        // installer gave a code.
        if (!downloadZUV(item)) {
            if (!silent_) env_.main->postAndWait([this] { env_.screens->hideUpdateProgress(); });
            deleteDownloads();
            if (cancelled_) return finish({}, {});
            return errorOccured(downloadError_);
        }
    }
    std::vector<std::string> files, versions;
    std::vector<UpdatePiece> pieces;
    for (const auto& item : found) {
        files.push_back(item.fileName());
        versions.push_back(item.serverVersion());
        pieces.push_back(item.piece());
    }
    bool now = false;
    // Hiding and asking in one main-thread call keeps the question after the progress window has
    // closed.
    env_.main->postAndWait([&] {
        if (!silent_) env_.screens->hideUpdateProgress();
        now = env_.screens->askInstallNow(pieces);
    });
    if (!now) {
        // "Later" keeps nothing in the temporary folder.
        deleteDownloads();
        return finish({}, {});
    }
    finish(files, versions);
}

bool UpdateKitePackage::downloadZUV(const UpdateItem& item) {
    if (cancelled_) return false;
    bool ok = false;
    // Progress is posted without waiting so the download is not held up by the window.
    auto progress = [this](double percent) {
        if (!silent_)
            env_.main->post([this, percent] { env_.screens->setUpdateProgress(percent); });
    };
    if (item.plugin) {
        nlohmann::json param = item.info;
        // The plugin download takes the server's answer plus the access mode.
        param["mode"] = plugin_.accessMode();
        plugin_.installPluginProc(
            [&](int tag, const std::string&, const nlohmann::json& value) {
                if (tag == InstallPlugin::kDownloadProgress) progress(value.get<double>());
                if (tag == InstallPlugin::kDownloaded) ok = true;
                // A failure with code 0 leaves any earlier code in place.
                if (tag == InstallPlugin::kFailed && codeOf(value)) downloadError_ = codeOf(value);
            },
            param, false);
    } else {
        package_.downloadAndInstallPackage(
            [&](int tag, const std::string&, const nlohmann::json& value) {
                if (tag == InstallPackage::kDownloadProgress) progress(value.get<double>());
                if (tag == InstallPackage::kDownloaded) ok = true;
                if (tag == InstallPackage::kFailed) {
                    logf("update package download failed ( %s : %s )", item.fileName().c_str(),
                         value.dump().c_str());
                    if (codeOf(value)) downloadError_ = codeOf(value);
                }
            },
            item.info, false);
    }
    // A cancel arriving as the download finishes still counts as a failure.
    return ok && !cancelled_;
}

void UpdateKitePackage::deleteDownloads() {
    const std::string tmp = env_.install.settings->tmpFileRepositoryPath;
    for (const auto& item : upgradePackageInfo()) {
        const std::string name = item.fileName();
        // Names that isSafeFileName rejects are skipped; for the others both the zip and its
        // ".tmp" file are unlinked, and missing files are ignored.
        if (!isSafeFileName(name)) continue;
        ::unlink(joinPath(tmp, name).c_str());
        ::unlink(joinPath(tmp, name + ".tmp").c_str());
    }
}

void UpdateKitePackage::downloadCancel() {
    // The destructor's steps without the join, so it can run on the main thread while the worker
    // waits in a download.
    cancelled_ = true;
    package_.installPackageCancel();
    plugin_.installPluginCancel();
}

void UpdateKitePackage::errorOccured(int code) {
    logf("update Software download error occurred (%i)", code);
    if (!silent_) {
        logf("isSilentMode == NO");
        // Every check the user started ends on a window.
        auto show = [this, code] { env_.screens->showServerError(code); };
        // Called on the worker it waits for the window; on the main thread it shows it directly.
        if (env_.main->isMainThread())
            show();
        else
            env_.main->postAndWait(show);
    }
    finish({}, {});
}

void UpdateKitePackage::finish(std::vector<std::string> files, std::vector<std::string> versions) {
    // exchange returns the old value: the first call sets true and goes on, and every later one
    // returns.
    if (done_.exchange(true)) return;
    auto task = [this, files = std::move(files), versions = std::move(versions)] {
        if (finished_) finished_(files, versions, silent_);
    };
    // From the worker the callback is posted, not waited on, so the worker may end before it runs.
    if (env_.main->isMainThread())
        task();
    else
        env_.main->post(std::move(task));
}

std::vector<std::string> wrenUpdaterArguments(const std::vector<std::string>& fileNames,
                                              const std::vector<std::string>& versions,
                                              bool silent) {
    // Files {"a.zip","b.zip"} and versions {"1.2"} give "MESSAGE:a.zip:b.zip" and "MESSAGE2:1.2";
    // empty lists give plain "MESSAGE".
    std::string message = "MESSAGE", message2 = "MESSAGE2";
    for (const auto& name : fileNames) message += ":" + name;
    for (const auto& version : versions) message2 += ":" + version;
    return {"CALLER:WREN", message, message2,
            std::string("MESSAGE3:") + (silent ? "SILENTMODE" : "VERBOSEMODE")};
}

std::string wrenUpdaterRefusal(const WrenGlobalSettings& settings,
                               const std::vector<std::string>& fileNames) {
    // The first problem found wins: the package manager, then each name in order.
    if (settings.packageManaged)
        return settings.bundlesDir + " belongs to the system's package manager";
    for (const auto& name : fileNames) {
        if (!isSafeFileName(name)) return "\"" + name + "\" is not a download's name";
        if (!fileExists(joinPath(settings.tmpFileRepositoryPath, name)))
            return "the download " + name + " is missing";
    }
    return {};
}

bool launchWrenUpdater(
    const WrenGlobalSettings& settings, const std::vector<std::string>& fileNames,
    const std::vector<std::string>& versions, bool silent,
    const std::function<bool(const std::string&, const std::vector<std::string>&)>& launch) {
    // Either list empty returns false without launching; lists of different lengths go through.
    if (fileNames.empty() || versions.empty()) return false;
    const auto args = wrenUpdaterArguments(fileNames, versions, silent);
    // The arguments always come back as four strings, so indexes 1 to 3 exist.
    logf("WrenUpdater execution (%s : %s : %s)", args[1].c_str(), args[2].c_str(), args[3].c_str());
    if (!launch(settings.WrenUpdaterFullPath, args)) {
        logf("WrenUpdater execution fail : %s", settings.WrenUpdaterFullPath.c_str());
        return false;
    }
    return true;
}

}  // namespace brx::wren
