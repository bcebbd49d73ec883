#include "kite/core/upgrade_flow.h"

#include "common/registry/package_check.h"

#include <algorithm>
#include <cctype>

#include "kite/core/device_list.h"
#include "kite/core/kite_delegate.h"
#include "kite/core/popups.h"
#include "platform/archive.h"
#include "platform/log.h"
#include "vela/common/vela_cipher.h"

namespace brx::kite {
namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// "Lollipop(5.0)" -> "lollipop".
std::string osName(const nlohmann::json& info, const char* key) {
    auto name = lower(jsonString(info, key));
    return name.substr(0, name.find('('));
}

}  // namespace

UpgradeFlow::~UpgradeFlow() {
    if (retryTimer_) d_.main().cancelTimer(retryTimer_);
}

void UpgradeFlow::didClickStartUpdateButton(const UIDeviceInfo& device) {
    if (!d_.isInternetAvaiable()) return;
    d_.center().post("NOTIFIER_NOTI_RESET_DEVICE_DISCONNECT");
    d_.screens().showView(ScreenView::Update);
    upgrade(device);
}

bool UpgradeFlow::upgrade(UIDeviceInfo device) {
    // A second click while the battery is asked for the first starts nothing more.
    if (batteryPending_) return false;
    if (!checkDiskSpace()) {
        d_.didClickCancelButtonToReturn();
        return false;
    }
    if (device.upgradeFail) {
        d_.repairAssistant();
        return false;
    }
    if (device.locationId.empty()) {
        // The phone went meanwhile: said, and back to the list (the update view shown by the
        // click would otherwise stay with nothing running and no button to leave it).
        d_.popup(popups::deviceNotConnectedWarning());
        d_.didClickCancelButtonToReturn();
        return false;
    }
    if (!checkLollipopFromUnderVersion(device) || !checkLollipopFromLollipop(device)) {
        d_.didClickCancelButtonToReturn();
        return false;
    }
    if (d_.settings().isTestIgnoreBattery) {
        startRun(device);
        return true;
    }
    // The battery is asked from the phone (a round trip of its modem, a quarter of a second or
    // more) off the main thread, so the window stays live; the run starts with the answer.
    batteryPending_ = true;
    d_.startFlowThread([this, device] {
        std::int64_t level = 0, voltage = 0;
        d_.dock().batteryGetLevel(device.locationId, level, voltage);
        d_.main().post([this, device, level, voltage] { batteryRead(device, level, voltage); });
    });
    return true;
}

void UpgradeFlow::batteryRead(const UIDeviceInfo& device, std::int64_t level,
                              std::int64_t voltage) {
    batteryPending_ = false;
    logf("battery level = %lld, voltage = %lld", static_cast<long long>(level),
         static_cast<long long>(voltage));
    // While the phone was asked the user may have gone back to the list, the phone may have
    // gone, or another run may have started: then nothing starts.
    auto& state = d_.state();
    if (d_.currentPage() != kUpgradePage || state.isUpgrading || state.isRepairing ||
        !d_.devices().device(device.locationId)) {
        logf("the upgrade was not started: the screen or the phone changed meanwhile");
        return;
    }
    if (!batteryEnough(voltage)) {
        d_.popup(popups::notEnoughBattery());
        d_.didClickCancelButtonToReturn();
        return;
    }
    startRun(device);
}

void UpgradeFlow::startRun(const UIDeviceInfo& device) {
    // Another program on this phone: refused (said) before anything is done to it.
    if (!d_.holdPhone(device)) {
        d_.didClickCancelButtonToReturn();
        return;
    }
    d_.screens().setProgressValue(0);
    d_.state().setRunDevice(device);
    runUpgrade();
}

bool UpgradeFlow::checkUpgradeAvailableWithDevice(const UIDeviceInfo& device) const {
    if (d_.settings().isTestAlwaysUpgrade) {
        logf("Test Always Upgrade");
        return true;
    }
    if (device.downloadInfo.is_object() && !device.downloadInfo.empty()) {
        const auto latest = jsonString(device.downloadInfo, "latest_fw_version");
        logf("check upgrade available : curVersion = %s, latestVersion = %s",
             device.version.c_str(), latest.c_str());
        return latest != device.version;
    }
    if (device.binaryFileName.empty() || device.latestVersion.empty()) return false;
    const auto package = d_.cache().packagePath(device);
    if (!package) return false;
    const auto info = FirmwareCache::infoPath(*package);
    logf("check upgrade available : curVersion = %s, downloadedVersion = %s",
         device.version.c_str(),
         d_.cache().readDownloadLatestVersionInfo(info).value_or("").c_str());
    return d_.cache().verifyDownloadInfo(info, device.version);
}

bool UpgradeFlow::checkDiskSpace() {
    if (kite::checkDiskSpace([this] { return d_.freeDiskSpace(); })) return true;
    d_.popup(popups::notEnoughDiskSpace());
    return false;
}

bool UpgradeFlow::checkDeviceSize(const std::string& locationId, std::uint64_t required) {
    const std::uint64_t free =
        d_.settings().isTestSizeOver ? 0 : d_.dock().freeSpace(locationId, 0);
    logf("device free space = %llu, required = %llu", static_cast<unsigned long long>(free),
         static_cast<unsigned long long>(required));
    if (free >= required) return true;
    d_.popup(popups::notEnoughDeviceSpace(required));
    return false;
}

std::string UpgradeFlow::getCurrentOSName(const UIDeviceInfo& device) const {
    return osName(device.downloadInfo, "CURRENT_OS_VERSION");
}

std::string UpgradeFlow::getLatestOSName(const UIDeviceInfo& device) const {
    if (d_.settings().isTestLollipop) return "lollipop";
    return osName(device.downloadInfo, "LATEST_OS_VERSION");
}

std::string UpgradeFlow::getAndroidVersion(const UIDeviceInfo& device) {
    const auto latest = lower(jsonString(device.downloadInfo, "LATEST_OS_VERSION"));
    const auto space = latest.find_last_of(' ');
    const auto word = space == std::string::npos ? latest : latest.substr(space + 1);
    return word.substr(0, 3);
}

bool UpgradeFlow::checkLollipopFromUnderVersion(const UIDeviceInfo& device) {
    const auto latest = getLatestOSName(device);
    const auto current = getCurrentOSName(device);
    if (latest != "lollipop" || !(latest > current)) return true;
    const bool smallModel = device.model == "QX-K720V";
    const int answer =
        d_.popup(popups::osGenerationNotice(getAndroidVersion(device), smallModel ? "2 GB" : "3 GB"));
    if (answer != 1) return false;
    return checkDeviceSize(device.locationId, smallModel ? kLollipopStepSmall : kLollipopStepLarge);
}

bool UpgradeFlow::checkLollipopFromLollipop(const UIDeviceInfo& device) {
    if (getCurrentOSName(device) != "lollipop" || getLatestOSName(device) != "lollipop")
        return true;
    return checkDeviceSize(device.locationId, kLollipopToLollipop);
}

void UpgradeFlow::runUpgrade() {
    auto& state = d_.state();
    d_.backup().setNeedRestore(false);
    state.typeOfFunction = 0;
    d_.times().startTimeintervalForTotalDownload();
    state.isUpgrading = true;
    retries_ = 0;
    d_.clearCancelRequest();
    const auto run = state.runDevice();
    state.webDownSkip = d_.cache().isLatestBinaryExist(run);
    if (state.webDownSkip) {
        d_.runStep(RunStep::Prepare);
        d_.status("Kite_StatusUpgrading", false);
        // The inform data is refreshed off the main thread; the hand-over follows on it.
        d_.startFlowThread([this] {
            auto device = d_.state().runDevice();
            d_.inform().checkDownloadInfo(device, device.usingFactoryBinary);
            // The kept package must still be the file the server describes (Wren checks it the
            // same way): a damaged one is removed and downloaded again, not handed over to fail.
            const auto kept = d_.cache().packagePath(device);
            const auto check = kept ? predownload::checkPackage(*kept, device.downloadInfo)
                                    : predownload::PackageCheck::Missing;
            d_.main().post([this, device, check] {
                d_.state().updateRunDevice([&](UIDeviceInfo& run) {
                    run.latestVersion = device.latestVersion;
                    run.downloadInfo = device.downloadInfo;
                    run.binaryFileName = device.binaryFileName;
                });
                const auto run = d_.state().runDevice();
                const auto path = d_.cache().packagePath(run);
                if (!path) {
                    downloadBinaryCanceled();
                    return;
                }
                if (check != predownload::PackageCheck::Whole) {
                    logf("the kept package %s is %s: removed, downloading it again",
                         path->c_str(), predownload::packageCheckWords(check));
                    d_.cache().binaryFileDelete(&run);
                    d_.state().webDownSkip = false;
                    startWebDownload();
                    return;
                }
                goDeviceDownload(*path, run.usingFactoryBinary, run.isEmDevice);
            });
        });
        return;
    }
    startWebDownload();
}

void UpgradeFlow::startWebDownload() {
    d_.runStep(RunStep::Download);
    d_.status("Kite_StatusDownloadingUpdate", false);
    d_.screens().setProgressValue(0);
    d_.startFlowThread([this] { downloadUpgradeBinary(); });
}

void UpgradeFlow::webDownloadFailed(int code) {
    auto& state = d_.state();
    state.webDownloadCancelPending = false;  // a cancel clicked just before this end came
    const bool retry = code == kDownloadBrokenOff && state.isUpgrading && !d_.cancelRequested() &&
                       phonePresent() && retries_ < kDownloadRetries;
    if (!retry) {
        if (code == kDownloadRefused) logf("the server refused the download");
        downloadBinaryCanceled();
        return;
    }
    const double pause = kDownloadRetryPause[retries_] * d_.downloadRetryPauseScale();
    ++retries_;
    logf("web download broke off: attempt %d of %d in %.3g s", retries_ + 1, kDownloadRetries + 1,
         pause);
    // The bar keeps its place; the status tells that Kite reconnects. Cancel stays possible.
    state.isWebDownloading = true;
    d_.status("Kite_StatusReconnecting", false);
    d_.screens().setCancelButtonEnable(true);
    retryTimer_ = d_.main().startTimer(pause, false, [this] {
        retryTimer_ = 0;
        if (!d_.state().isUpgrading || !phonePresent()) {
            downloadBinaryCanceled();
            return;
        }
        d_.status("Kite_StatusDownloadingUpdate", false);
        d_.startFlowThread([this] { downloadUpgradeBinary(); });
    });
}

void UpgradeFlow::dropDownloadRetry() {
    if (retryTimer_) d_.main().cancelTimer(retryTimer_);
    retryTimer_ = 0;
}

bool UpgradeFlow::cancelDownloadRetry() {
    if (!retryTimer_) return false;
    d_.main().cancelTimer(retryTimer_);
    retryTimer_ = 0;
    downloadBinaryCanceled();
    return true;
}

void UpgradeFlow::downloadUpgradeBinary() {
    auto device = d_.state().runDevice();
    const auto latest = d_.inform().checkDownloadInfo(device, false);
    if (!latest || device.downloadInfo.empty() || device.locationId.empty()) {
        d_.main().post([this] { downloadBinaryCanceled(); });
        return;
    }
    d_.state().webDownloadCancelPending = false;
    d_.state().isWebDownloading = true;
    d_.state().updateRunDevice([&](UIDeviceInfo& run) {
        run.binaryFileName = device.binaryFileName;
        run.latestVersion = device.latestVersion;
        run.downloadInfo = device.downloadInfo;
        run.usingFactoryBinary = false;
    });
    auto params = InformQuery::updateParameters(device, false);
    params["LatestVersion"] = *latest;
    d_.times().startTimeintervalForWebDownload();
    if (const auto blob = velaEncryptDictionary(params))
        d_.serverPlugin().VelaPluginDownloadBinary(d_.callback(), *blob);
    d_.main().post([this] { d_.screens().setCancelButtonEnable(true); });
}

void UpgradeFlow::binaryWebDownCompleted(const std::string& filePath) {
    logf(">>>>binaryWebDownCompleted<<<<");
    auto& state = d_.state();
    state.isWebDownloading = false;
    state.webDownloadCancelPending = false;  // a cancel clicked just before this end came
    auto run = state.runDevice();
    d_.cache().processDownloadedFile(filePath, run.version,
                                     jsonString(run.downloadInfo, "latest_fw_version"));
    // The user cancelled while the last bytes came: the package stays for the next run, nothing
    // is written to the phone.
    if (d_.cancelRequested()) {
        logf("web download completed after the cancel: kept, not written to the phone");
        downloadBinaryCanceled();
        return;
    }
    run.binaryFileName = jsonString(run.downloadInfo, "binary_name");
    run.latestVersion = jsonString(run.downloadInfo, "latest_fw_version");
    if (state.isUpgrading) {
        d_.runStep(RunStep::Prepare);
        updateDownloadFirmwareInfo(run);
        run.usingFactoryBinary = false;
        state.setRunDevice(run);
        d_.status("Kite_StatusUpgrading", false);
    } else if (state.isRepairing) {
        run.usingFactoryBinary = true;
        state.setRunDevice(run);
        d_.status("Kite_StatusRepairing", true);
    }
    goDeviceDownload(filePath, run.usingFactoryBinary, run.isEmDevice);
}

void UpgradeFlow::updateDownloadFirmwareInfo(const UIDeviceInfo& device) {
    d_.registry().reLoadDeviceInfoFile();
    if (Device* record = findRecord(d_.registry(), device.model, device.IMEI)) {
        record->latestDownloadBinaryFileName = jsonString(device.downloadInfo, "binary_name");
        record->latestDownloadBinaryVersion = jsonString(device.downloadInfo, "latest_fw_version");
        d_.registry().saveDeviceLog();
    }
}

void UpgradeFlow::goDeviceDownload(const std::string& filePath, bool usingFactory, bool emDevice) {
    auto& state = d_.state();
    const auto run = state.runDevice();
    // The package is this run's until it ends: no other process removes it meanwhile, and the
    // images are unpacked into a folder of the run's own. Removed by another process since the
    // download: the run ends as a failed download (Try again downloads it again).
    if (!d_.cache().usePackage(filePath)) {
        downloadBinaryCanceled();
        return;
    }
    const bool mtpSerial = d_.dock().isMTPSerialMode(run.locationId);
    if (!mtpSerial) d_.freePhoneDock();
    state.isDeviceDownloading = true;
    if (!usingFactory && state.typeOfFunction == 0) {
        const auto marker = d_.marker().path();
        d_.marker().writeToLogFile(marker, "update");
        d_.dock().logFileTransferToDeviceAfterSuccess(run.locationId, marker);
    }
    const nlohmann::json params = {{"ModelName", run.model},
                                   {"LocationId", run.locationId},
                                   {"DelayTime", 0.05},
                                   {"RepairMode", emDevice},
                                   {"Version", run.latestVersion},
                                   {"FilePath", filePath},
                                   {"WorkFolder", d_.cache().workFolder()},
                                   {"FactoryBinary", usingFactory},
                                   {"BinaryInfo", run.downloadInfo},
                                   {"MTPSerial", mtpSerial}};
    const auto blob = velaEncryptDictionary(params);
    logf(">>>>VelaPluginUploadBinary<<<<");
    d_.times().startTimeintervalForUploadDownload();
    if (blob) d_.devicePlugin().VelaPluginUploadBinary(d_.callback(), *blob);
}

void UpgradeFlow::upgradeDeviceUICompleted() {
    auto& state = d_.state();
    d_.reboot().cleanCheckDeviceDownloadTimer();
    auto run = state.runDevice();
    d_.cache().uploadDeviceCompletedBinaryFileDelete(&run, d_.currentPage());
    d_.registry().reLoadDeviceInfoFile();
    if (Device* record = findRecord(d_.registry(), run.model, run.IMEI);
        record && record->currentBinayrVersion != run.latestVersion) {
        logf("Device version updated (%s %s): %s -> %s", run.model.c_str(), run.IMEI.c_str(),
             record->currentBinayrVersion.c_str(), run.latestVersion.c_str());
        record->currentBinayrVersion = run.latestVersion;
        run.version = run.latestVersion;
        state.updateRunDevice([&](UIDeviceInfo& r) { r.version = run.latestVersion; });
        d_.registry().saveDeviceLog();
    }
    state.isUpgrading = false;
    d_.registry().setAutoCDEject(false);
    d_.registry().setRunDevLocationID(run.locationId);
    d_.screens().disconnectedDeviceForUpgrading(run.locationId);
    // No other phone is chosen while this one restarts; the list's Next comes back when the
    // user leaves the result or the restart time is over.
    d_.screens().setNextButtonEnable(false);
    d_.screens().setFinishButtonEnable(true);
    d_.status("Kite_StatusUpdateSuccessful", false);
    d_.screens().setProgressValue(100);
    state.isRepairing = false;
    d_.runStep(RunStep::Restart);
    d_.showUpgradeResult(KiteDelegate::upgradeSucceeded());
    d_.reboot().startCompletedStatusTimer();
    d_.reboot().startUpgradeRebootWait(run.locationId, run.model, run.IMEI);
}

void UpgradeFlow::upgradeCompletedUITimeout() {
    d_.reboot().cleanCompletedStatusTimer();
    if (!d_.phoneDockRunning()) d_.setupPhoneDock();
    d_.downloadCanceledUIUpdate();
    d_.screens().setNextButtonEnable(true);
}

void UpgradeFlow::upgradeDeviceUIError() {
    d_.reboot().cleanCheckDeviceDownloadTimer();
    auto run = d_.state().runDevice();
    d_.cache().downloadCanceledFileDelete(&run);
    d_.state().updateRunDevice([](UIDeviceInfo& r) { r.upgradeFail = true; });
    run.upgradeFail = true;
    d_.devices().update(run);
    d_.registry().reLoadDeviceInfoFile();
    if (Device* record = findRecord(d_.registry(), run.model, run.IMEI);
        record && record->repairStatus != "FAIL") {
        logf("Device upgrade failed (%s %s)", run.model.c_str(), run.IMEI.c_str());
        record->repairStatus = "FAIL";
        d_.registry().saveDeviceLog();
    }
    d_.notifyDeviceDownloadError(false);
}

bool UpgradeFlow::phonePresent() const { return !d_.state().runDevice().locationId.empty(); }

void UpgradeFlow::failStep(int code) {
    if (!phonePresent()) {
        logf("the phone is gone; failure %d not shown", code);
        return;
    }
    d_.downloadCanceledUIUpdate();
    d_.unexpectedErrorAlert(code);
}

void UpgradeFlow::downloadBinaryCanceled() {
    d_.state().isWebDownloading = false;
    if (!phonePresent()) {
        logf("the phone is gone; web download failure not shown");
        d_.downloadCanceledUIUpdate();
        return;
    }
    if (d_.cancelRequested() && d_.currentPage() == kUpgradePage) {
        // The user stopped the download: a cancel, not a failure; the saved part stays for
        // the next attempt.
        logf("web download cancelled by the user");
        d_.downloadCanceledUIUpdate();
        d_.showUpgradeResult(KiteDelegate::upgradeCancelled());
        return;
    }
    d_.isInternetAvaiable();
    d_.downloadCanceledUIUpdate();
    d_.unexpectedErrorAlert(3);
}

// A package that cannot be decrypted or unpacked is damaged: it is removed (with its work files
// and information file), as the result view says, so that the next try downloads it again.
void UpgradeFlow::decryptFirmwareFileCanceld() {
    removeDamagedPackage();
    failStep(4);
}
void UpgradeFlow::unzipFirmwareFileCanceld() {
    removeDamagedPackage();
    failStep(5);
}
void UpgradeFlow::removeDamagedPackage() {
    const auto run = d_.state().runDevice();
    if (const auto path = d_.cache().packagePath(run)) {
        logf("the package %s could not be prepared: removed", path->c_str());
        d_.cache().binaryFileDelete(&run);
    }
}
void UpgradeFlow::velaInitCanceled() { failStep(0); }

void UpgradeFlow::modeCheangeCanceled() {
    const auto run = d_.state().runDevice();
    const bool present = !run.locationId.empty();
    const bool repairWithInfo = run.isEmDevice && !run.downloadInfo.empty();
    const bool unexpected = d_.state().isDisconnectedDevieWithUnexpectedError;
    if (present && !unexpected && !repairWithInfo) {
        d_.downloadCanceledUIUpdate();
        d_.unexpectedErrorAlert(2);
        return;
    }
    if (unexpected || repairWithInfo) {
        // The phone counts as removed: the run is over and the screens return, so that the
        // phone is listed again when it is seen next.
        d_.state().isDisconnectedDevieWithUnexpectedError = false;
        d_.state().isRepairing = false;
        d_.downloadCanceledUIUpdate();
        d_.screens().disconnectedDevice(run.locationId);
        d_.devices().remove(run.locationId);
        d_.screens().removeDeviceItemWithLocationId(run.locationId);
        if (d_.currentPage() == kUpgradePage)
            d_.showUpgradeResult(KiteDelegate::upgradeFailure(2));
        else
            d_.didClickCancelButtonToReturn();
    }
}

void UpgradeFlow::setUpgradeDeviceForceCloseErrorForCheck() {
    const auto run = d_.state().runDevice();
    d_.registry().reLoadDeviceInfoFile();
    Device* record = findRecord(d_.registry(), run.model, run.IMEI);
    if (!record || record->isForceCloseWhenFlashing == "FAIL") return;
    record->isForceCloseWhenFlashing = "FAIL";
    d_.registry().saveDeviceLog();
}

void UpgradeFlow::resetUpgradeDeviceForceCloseErrorForCheck() {
    const auto run = d_.state().runDevice();
    d_.registry().reLoadDeviceInfoFile();
    Device* record = findRecord(d_.registry(), run.model, run.IMEI);
    if (!record || record->isForceCloseWhenFlashing != "FAIL") return;
    record->isForceCloseWhenFlashing = "";
    d_.registry().saveDeviceLog();
}

bool UpgradeFlow::isUpdateToNOS() {
    const auto run = d_.state().runDevice();
    const Device* record = findRecord(d_.registry(), run.model, run.IMEI);
    if (!record) return false;
    const auto value = jsonString(record->deviceInfo, "LATEST_OS_VER");
    if (value.empty()) return false;
    try {
        return std::stoi(value) > 6;
    } catch (...) {
        return false;
    }
}

void UpgradeFlow::disconnectedDuringUpgrade() {
    auto& state = d_.state();
    const bool flashing = state.isDeviceFlashing;
    d_.cancelBinaryWebDownload();
    d_.downloadCanceledUIUpdate();
    // Before anything is written: the result view says that the update stopped, that nothing on
    // the phone changed, and that plugging it in and starting again resumes the download. It
    // stays until the user leaves it (before, the view silently became "Connect your phone").
    if (!flashing && d_.currentPage() == kUpgradePage) {
        d_.showUpgradeResult(KiteDelegate::upgradeDisconnected());
        return;
    }
    d_.popup(popups::deviceDisconnectedWarningUpgrade(flashing));
    d_.didClickCancelButtonToReturn();
}

}  // namespace brx::kite
