#include "updater/core/wren_updater.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/file_util.h"
#include "platform/log.h"

namespace brx::updater {

namespace {

constexpr double kLookInterval = 2.0;
constexpr int kLooks = 3;
constexpr double kProgressInterval = 0.1;

bool isRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

WrenUpdater::WrenUpdater(WrenUpdaterGlobalSettings settings, UpdaterEnvironment env)
    : settings_(std::move(settings)), env_(std::move(env)) {}

WrenUpdater::~WrenUpdater() {
    if (installThread_.joinable()) installThread_.join();
    if (lookTimer_) env_.main->cancelTimer(lookTimer_);
    if (timerForProgress_) env_.main->cancelTimer(timerForProgress_);
}

std::string WrenUpdater::tmpFolder() const {
    return joinPath(settings_.appSupportDir, ".tmp");
}

void WrenUpdater::applicationDidFinishLaunching(std::vector<std::string> arguments) {
    logf(">> Wren Updater version = %s", env_.version.c_str());
    env_.screens->initUI();
    launchArguments_ = std::move(arguments);
    lookForWren(1);
}

// Wren cannot be replaced while it runs: three looks, 2 s apart; still there after the third
// look's wait, the updater leaves everything as it is (the downloads stay for the next check).
void WrenUpdater::lookForWren(int look) {
    lookTimer_ = 0;
    if (finished_) return;
    if (!env_.isRunning(settings_.WrenBundleIdentifier)) {
        startInstallation();
        return;
    }
    logLine("Waiting Wren terminated.");
    lookTimer_ = env_.main->startTimer(kLookInterval, false, [this, look] {
        if (look < kLooks) {
            lookForWren(look + 1);
            return;
        }
        lookTimer_ = 0;
        logLine("Wren is running. Wren Updater will be terminated.");
        finish();
    });
}

void WrenUpdater::startInstallation() {
    arguments_ = parseUpdateArguments(launchArguments_);
    if (!verifyIinstallation()) {
        env_.screens->alertWithMessage(kUnexpectedError);
        finish();
        return;
    }
    if (arguments_.verbose()) env_.screens->showWindow();
    timerForProgress_ =
        env_.main->startTimer(kProgressInterval, true, [this] { installProgress(); });
    installRunning_ = true;
    installThread_ = std::thread([this] { WrenInstall(); });
}

bool WrenUpdater::verifyIinstallation() {
    for (const auto& name : arguments_.fileNames) {
        // A name must stay inside the download folder: the downloads are deleted by these names.
        if (!isSafeFileName(name) || !isRegularFile(joinPath(tmpFolder(), name))) {
            logLine("No Downloaded file. Updater will be terminated.");
            return false;
        }
    }
    if (!arguments_.allPresent()) {
        logLine("Missing argument. Updater will be terminated.");
        return false;
    }
    return true;
}

void WrenUpdater::installProgress() {
    if (installSuccess_) {
        env_.screens->setProgress(100);
        if (timerForProgress_) env_.main->cancelTimer(timerForProgress_);
        timerForProgress_ = 0;
        return;
    }
    progressVal_ += 1;
    // The bar stops short of full until the install has really ended.
    env_.screens->setProgress(std::min(progressVal_, 99.0));
}

// On the install thread: everything or nothing. A failed zip puts back all that earlier zips
// replaced, so Wren, Kite and the plugins stay a matching, working set.
void WrenUpdater::WrenInstall() {
    // Wren is gone: the time to undo an earlier update that never finished.
    recoverInterruptedInstalls(settings_.appSupportDir);
    PackageInstaller installer(settings_.appSupportDir, env_.programs);
    for (const auto& name : arguments_.fileNames) {
        const std::string zip = joinPath(tmpFolder(), name);
        if (!isRegularFile(zip)) {
            logf("%s not exit!", name.c_str());
            continue;
        }
        std::string why;
        int status = -1;
        if (!installer.install(zip, why, status)) {
            logf("install of %s failed: %s", name.c_str(), why.c_str());
            if (!installer.rollBack()) logLine("the earlier installation could not be restored");
            env_.main->post([this] { failToInstallSoftware(); });
            return;
        }
        logf("installed %s", name.c_str());
    }
    installer.commit();
    env_.main->post([this] { installSoftwareSuccess(); });
}

void WrenUpdater::deleteDownloads() {
    for (const auto& name : arguments_.fileNames) {
        if (!isSafeFileName(name)) continue;
        const std::string zip = joinPath(tmpFolder(), name);
        if (::unlink(zip.c_str()) != 0 && errno != ENOENT) logf("cannot delete %s", zip.c_str());
    }
}

void WrenUpdater::startWren() {
    if (wrenStarted_) return;
    wrenStarted_ = true;
    if (!env_.launch(settings_.WrenFullPath))
        logf("cannot start %s", settings_.WrenFullPath.c_str());
}

void WrenUpdater::installSoftwareSuccess() {
    installRunning_ = false;
    deleteDownloads();
    installSuccess_ = true;
    installProgress();
    startWren();
    logLine("Wren Upgrade success");
    finish();
}

// The installation was put back as it was; the old Wren starts again so the agent never stays
// away (its next software check downloads the update anew).
void WrenUpdater::failToInstallSoftware() {
    installRunning_ = false;
    deleteDownloads();
    if (timerForProgress_) env_.main->cancelTimer(timerForProgress_);
    timerForProgress_ = 0;
    startWren();
    env_.screens->alertWithMessage(kUnexpectedError);
    finish();
}

void WrenUpdater::closeInstallation() {
    if (installSuccess_) {
        startWren();
        logLine("Wren Upgrade success");
        finish();
        return;
    }
    // An install under way is never cut short: its end starts Wren and quits.
    if (installRunning_) {
        logLine("closeInstallation: the installation is still running");
        return;
    }
    logLine("closeInstallation");
    if (lookTimer_) env_.main->cancelTimer(lookTimer_);
    lookTimer_ = 0;
    finish();
}

void WrenUpdater::finish() {
    if (finished_) return;
    finished_ = true;
    env_.quit();
}

}  // namespace brx::updater
