/*
 * Runs the two installation windows. PluginInstallFlow starts a worker thread that checks plugin
 * index 0 and then index 1, installing each when the server's version is newer. It reports state
 * and progress to its screens through the main thread and posts `finished` once at the end.
 * KiteInstallFlow either shows an offer or starts at once; its worker queries the package service,
 * then downloads and installs. The action button moves the flow on according to state_. In both
 * flows, state_ and done_ are atomics shared by the worker and the main thread. Each destructor
 * cancels its installer before joining the worker.
 */
#include "wren/install/install_flows.h"

#include "common/settings/app_settings.h"
#include "platform/log.h"
#include "wren/install/version_compare.h"

namespace brx::wren {

PluginInstallFlow::PluginInstallFlow(InstallEnvironment env, MainThread& main,
                                     PluginInstallScreens& screens, bool newStyle,
                                     std::function<void()> finished)
    : env_(std::move(env)),
      main_(main),
      screens_(screens),
      newStyle_(newStyle),
      finished_(std::move(finished)),
      plugin_(env_) {}

PluginInstallFlow::~PluginInstallFlow() {
    // The installer is asked to stop before the join, so the worker's current step gets the cancel
    // before the destructor waits on it.
    plugin_.installPluginCancel();
    if (worker_.joinable()) worker_.join();
}

void PluginInstallFlow::start() {
    setState(kDownloading);
    // A second start only sets the state again; the joinable check keeps one worker per flow.
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
}

void PluginInstallFlow::cancelPressed() {
    // Presses in any other state are ignored.
    if (state_ == kDownloading || state_ == kInstalling) plugin_.installPluginCancel();
}

void PluginInstallFlow::setState(int state) {
    state_ = state;
    // From the worker, the state goes over with postAndWait, so the screen shows it before the
    // worker goes on. On the main thread it is applied directly instead of being posted.
    if (main_.isMainThread())
        screens_.setPluginState(state);
    else
        main_.postAndWait([this, state] { screens_.setPluginState(state); });
}

void PluginInstallFlow::showProgress(const std::string& type, bool unzip, double percent) {
    double value = percent;
    // In new style, the installer's percent is placed in one overall bar. "MAC VDM" downloads into
    // 50–60 and unzips into 60–65; the other plugin downloads into 65–75 and unzips into 75–80.
    // Old style passes the percent through unchanged.
    if (newStyle_) {
        const bool vdm = type == "MAC VDM";
        value = unzip ? (vdm ? barValue(60, 65, percent) : barValue(75, 80, percent))
                      : (vdm ? barValue(50, 60, percent) : barValue(65, 75, percent));
    }
    // Progress is posted without waiting, unlike state changes, so progress events do not block
    // the worker.
    main_.post([this, value] { screens_.setPluginProgress(value); });
}

void PluginInstallFlow::run() {
    // The loop stops at the first index that reports failure, so index 1 is skipped when index 0
    // fails. A plugin that is already current counts as success.
    for (int index = 0; index < 2; ++index)
        if (!installIndex(index)) break;
    // Whichever way the loop ended, the window is hidden, waiting for the main thread, before
    // finished is posted.
    main_.postAndWait([this] { screens_.hidePluginWindow(); });
    finish();
}

bool PluginInstallFlow::installIndex(int index) {
    // The result of pluginTypeString is dereferenced without a check, so the index must be one it
    // knows; run passes only 0 and 1.
    const std::string type = *InstallPlugin::pluginTypeString(index);
    const std::string local = plugin_.localVersion(type);
    nlohmann::json answer;
    // The callback keeps the last value it receives, and answer is read after the call returns.
    // Anything other than a JSON object is treated as a failed version query.
    plugin_.checkPluginInfoProc(
        [&](int tag, const std::string&, const nlohmann::json& value) { answer = value; },
        {{"pluginType", type}, {"localVersion", local}, {"mode", plugin_.accessMode()}});
    if (!answer.is_object()) {
        logf("plugin server version fail ( %s : %s )", type.c_str(), answer.dump().c_str());
        return false;
    }
    const std::string server = answer.value("serverVersion", "");
    logf("plugin server version ( %s : %s : %s )", type.c_str(), server.c_str(),
         answer.value("pluginName", "").c_str());
    // When the server's version is not newer than the local one, the plugin is skipped and counted
    // as a success.
    if (!isNewerVersion(server, local)) return true;
    // The server's answer becomes the install request, with the access mode added.
    answer["mode"] = plugin_.accessMode();
    bool installed = false, failed = false;
    plugin_.installPluginProc(
        [&](int tag, const std::string&, const nlohmann::json& value) {
            logf("InstallPackageEvent[%p] %d %s %s", static_cast<void*>(this), tag, type.c_str(),
                 value.dump().c_str());
            // The window state is set only when it differs, and download and unzip events each
            // feed their own bar range.
            if (tag == InstallPlugin::kDownloadProgress) {
                if (state_ != kDownloading) setState(kDownloading);
                showProgress(type, false, value.get<double>());
            } else if (tag == InstallPlugin::kUnzipProgress) {
                if (state_ != kInstalling) setState(kInstalling);
                showProgress(type, true, value.get<double>());
            } else if (tag == InstallPlugin::kInstalled) {
                installed = true;
            } else if (tag == InstallPlugin::kFailed) {
                failed = true;
            }
        },
        answer, true);
    // Without a kInstalled event the install counts as failed, even when no kFailed event arrived.
    if (failed || !installed) return false;
    // After the second plugin installs, the worker pauses one second before the window is hidden.
    if (index == 1) env_.clock->sleepFor(1.0);
    return true;
}

void PluginInstallFlow::finish() {
    // The exchange makes finish run once: only the first call posts finished_, whether it comes
    // from run or elsewhere.
    if (done_.exchange(true)) return;
    main_.post([this] {
        if (finished_) finished_();
    });
}

KiteInstallFlow::KiteInstallFlow(InstallEnvironment env, MainThread& main,
                                 KiteInstallScreens& screens, bool newStyle, bool upgrade,
                                 bool approval, Callbacks callbacks)
    : env_(std::move(env)),
      main_(main),
      screens_(screens),
      newStyle_(newStyle),
      upgrade_(upgrade),
      approval_(approval),
      callbacks_(std::move(callbacks)),
      package_(env_) {}

KiteInstallFlow::~KiteInstallFlow() {
    package_.installPackageCancel();
    if (worker_.joinable()) worker_.join();
}

void KiteInstallFlow::setState(int state) {
    state_ = state;
    if (main_.isMainThread())
        screens_.setKiteState(state);
    else
        main_.post([this, state] { screens_.setKiteState(state); });
}

void KiteInstallFlow::start() {
    // New style or approval skips the offer and starts the install straight away.
    if (newStyle_ || approval_) return installPressed();
    setState(upgrade_ ? kUpgradeOffer : kInstallOffer);
}

void KiteInstallFlow::installPressed() {
    // Only one worker is ever started; later presses are ignored.
    if (worker_.joinable()) return;
    setState(kDownloading);
    worker_ = std::thread([this] { install(); });
}

void KiteInstallFlow::install() {
    // The installed version is both sent to the service and compared with the version in its
    // answer.
    const std::string local = KiteVersion(*env_.settings);
    nlohmann::json info;
    package_.checkPackageInfoProc(
        [&](int, const std::string&, const nlohmann::json& value) { info = value; },
        {{"packageType", "kite"}, {"localVersion", local}});
    // A failed query and a server version that is not newer both end the flow through finish,
    // without reaching kComplete.
    if (!info.is_object() || !isNewerVersion(info.value("serverVersion", ""), local)) {
        logf("fail to query Kite!");
        return finish();
    }
    package_.downloadAndInstallPackage(
        [&](int tag, const std::string&, const nlohmann::json& value) {
            logf("InstallPackageEvent[%p] %d %s %s", static_cast<void*>(this), tag, "kite",
                 value.dump().c_str());
            // In new style the download fills 80–95 and unzipping fills 95–100 of the bar, after
            // the plugin ranges that end at 80.
            if (tag == InstallPackage::kDownloadProgress || tag == InstallPackage::kUnzipProgress) {
                const bool unzip = tag == InstallPackage::kUnzipProgress;
                const int state = unzip ? kInstalling : kDownloading;
                if (state_ != state) setState(state);
                const double p = value.get<double>();
                const double shown = !newStyle_ ? p
                                     : unzip    ? barValue(95, 100, p)
                                                : barValue(80, 95, p);
                main_.post([this, shown] { screens_.setKiteProgress(shown); });
            } else if (tag == InstallPackage::kInstalled) {
                // Completion only changes the state; the flow waits for the action button before
                // finishing.
                setState(kComplete);
            } else if (tag == InstallPackage::kFailed) {
                // A failure finishes at once with no state change, so state_ keeps the download or
                // install state.
                finish();
            }
        },
        info, true);
}

void KiteInstallFlow::actionPressed(bool openKite) {
    switch (state_.load()) {
        case kInstallOffer:
            logf("fail to install Kite");
            // Refusing the install offer calls terminate and does not call finish, so
            // installKiteFinished is not run.
            if (callbacks_.terminate) callbacks_.terminate();
            break;
        case kDownloading:
        case kInstalling:
            // This only asks the installer to stop; finish is not called here.
            package_.installPackageCancel();
            break;
        case kComplete:
            if (newStyle_ && openKite && callbacks_.openKiteAfterComplete)
                callbacks_.openKiteAfterComplete();
            finish();
            break;
        case kUpgradeOffer:
            // Declining the upgrade offer finishes without installing.
            finish();
            break;
        default:
            break;
    }
}

void KiteInstallFlow::finish() {
    if (done_.exchange(true)) return;
    auto task = [this] {
        if (callbacks_.installKiteFinished) callbacks_.installKiteFinished();
    };
    // finish is reached from both the worker and actionPressed, so the callback runs directly on
    // the main thread and is posted there from anywhere else.
    if (main_.isMainThread())
        task();
    else
        main_.post(task);
}

}  // namespace brx::wren
