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

std::string installFailureMessage(const std::string& zipName, bool restored) {
    std::string text = "The update could not be installed: the download " +
                       (zipName.empty() ? std::string("of the update") : zipName) +
                       " was refused or could not be unpacked.";
    if (restored)
        return text +
               " The versions you had before are back in place and Wren has been started again; "
               "it offers the whole update again at its next check.";
    return text +
           " Not everything could be put back as it was: install Brellix Software Update again.";
}

WrenUpdater::WrenUpdater(WrenUpdaterGlobalSettings settings, UpdaterEnvironment env)
    : settings_(std::move(settings)), env_(std::move(env)) {}

WrenUpdater::~WrenUpdater() {
    if (installThread_.joinable()) installThread_.join();
    if (lookTimer_) env_.main->cancelTimer(lookTimer_);
    if (timerForProgress_) env_.main->cancelTimer(timerForProgress_);
    if (outcomeTimer_) env_.main->cancelTimer(outcomeTimer_);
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
// replaced, so Wren, Kite and the plugins stay a matching, working set. The commit (or the roll
// back) is decided on the main thread, so a Cancel clicked at any moment before the result is
// taken there is honoured.
void WrenUpdater::WrenInstall() {
    if (env_.installStarting) env_.installStarting();
    // Wren is gone: the time to undo an earlier update that never finished.
    recoverInterruptedInstalls(settings_.appSupportDir);
    installer_ = std::make_unique<PackageInstaller>(settings_.appSupportDir, env_.programs);
    if (env_.installStep) installer_->setStepHook(env_.installStep);
    bool ok = true;
    for (const auto& name : arguments_.fileNames) {
        if (cancelRequested_) break;
        const std::string zip = joinPath(tmpFolder(), name);
        if (!isRegularFile(zip)) {
            logf("%s not exit!", name.c_str());
            continue;
        }
        std::string why;
        int status = -1;
        if (!installer_->install(zip, why, status)) {
            logf("install of %s failed: %s", name.c_str(), why.c_str());
            failedZip_ = name;
            ok = false;
            break;
        }
        logf("installed %s", name.c_str());
    }
    env_.main->post([this, ok] { installEnded(ok); });
}

void WrenUpdater::installEnded(bool ok) {
    if (installThread_.joinable()) installThread_.join();
    installRunning_ = false;
    if (!ok || cancelRequested_) {
        const bool restored = installer_->rollBack();
        if (!restored) logLine("the earlier installation could not be restored");
        installer_.reset();
        if (ok) {
            installCancelled();
        } else {
            failToInstallSoftware(restored);
        }
        return;
    }
    installer_->commit();
    installer_.reset();
    installSoftwareSuccess();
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
    deleteDownloads();
    installSuccess_ = true;
    installProgress();
    startWren();
    logLine("Wren Upgrade success");
    if (!arguments_.verbose()) {
        finish();
        return;
    }
    // The window says so for a moment (or until its Close), then the updater ends.
    env_.screens->showOutcome(kInstalledMessage);
    outcomeTimer_ = env_.main->startTimer(kOutcomeSeconds, false, [this] {
        outcomeTimer_ = 0;
        finish();
    });
}

// The installation was put back as it was; the old Wren starts again so the agent never stays
// away (its next software check downloads the update anew).
void WrenUpdater::failToInstallSoftware(bool restored) {
    deleteDownloads();
    if (timerForProgress_) env_.main->cancelTimer(timerForProgress_);
    timerForProgress_ = 0;
    startWren();
    env_.screens->alertWithMessage(installFailureMessage(failedZip_, restored));
    finish();
}

// The user's Cancel during the install: everything is back as it was, the old Wren runs again.
// The downloads go as after a failure; the next software check offers the update anew.
void WrenUpdater::installCancelled() {
    deleteDownloads();
    if (timerForProgress_) env_.main->cancelTimer(timerForProgress_);
    timerForProgress_ = 0;
    startWren();
    logLine("Wren Upgrade cancelled");
    finish();
}

void WrenUpdater::closeInstallation() {
    if (finished_) return;
    if (installSuccess_) {
        logLine("closeInstallation");
        if (outcomeTimer_) env_.main->cancelTimer(outcomeTimer_);
        outcomeTimer_ = 0;
        finish();
        return;
    }
    if (installRunning_) {
        if (cancelRequested_.exchange(true)) return;
        logLine("closeInstallation: cancelling the installation");
        env_.screens->showCancelling(kCancellingMessage);
        return;
    }
    logLine("closeInstallation");
    if (lookTimer_) env_.main->cancelTimer(lookTimer_);
    lookTimer_ = 0;
    finish();
}

void WrenUpdater::terminate() {
    if (finished_) return;
    if (installRunning_ && !installSuccess_) {
        logLine("terminated: the update is rolled back");
        cancelRequested_ = true;
        return;
    }
    logLine("terminated");
    if (lookTimer_) env_.main->cancelTimer(lookTimer_);
    lookTimer_ = 0;
    if (outcomeTimer_) env_.main->cancelTimer(outcomeTimer_);
    outcomeTimer_ = 0;
    finish();
}

void WrenUpdater::finish() {
    if (finished_) return;
    finished_ = true;
    if (timerForProgress_) env_.main->cancelTimer(timerForProgress_);
    timerForProgress_ = 0;
    env_.quit();
}

}  // namespace brx::updater
