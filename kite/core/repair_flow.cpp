#include "kite/core/repair_flow.h"

#include <algorithm>
#include <filesystem>

#include "common/registry/imei.h"
#include "kite/core/backup_choice.h"
#include "kite/core/device_list.h"
#include "kite/core/kite_delegate.h"
#include "kite/core/popups.h"
#include "phonedock/backup_format.h"
#include "platform/archive.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "vela/common/vela_cipher.h"

namespace brx::kite {
namespace {

std::string infoText(const nlohmann::json& info, const char* key) {
    if (!info.is_object()) return {};
    auto it = info.find(key);
    if (it == info.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number()) return it->dump();
    return {};
}

// True when the folder holds a package: an entry whose extension is not "info".
bool holdsPackage(const std::string& folder) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        auto ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (ext != ".info") return true;
    }
    return false;
}

}  // namespace

void RepairFlow::didClickStartRepairButton(const UIDeviceInfo& given) {
    if (!d_.isInternetAvaiable()) return;
    d_.center().post("NOTIFIER_NOTI_RESET_DEVICE_DISCONNECT");
    logf(">>>>repair button click<<<<");
    UIDeviceInfo device = given;
    if (device.locationId.empty()) {
        d_.popup(popups::deviceNotConnectedWarning());
        return;
    }
    if (device.isEmDevice && !device.upgradeFail && !device.repairFail) {
        // The default button ("MNU_Cancel") ends here; the other ("MNU_Repair") goes on.
        if (d_.popup(popups::emergencyRepairWarning()) != 0) return;
    }
    // Another program on this phone: refused (said) before anything is done to it.
    if (!d_.holdPhone(device)) {
        d_.didClickCancelButtonToReturn();
        return;
    }
    device.repairCompleted = false;
    d_.devices().update(device);
    d_.state().setRunDevice(device);
    runRepair();
}

void RepairFlow::didClickStartRepairAgain(const UIDeviceInfo& given) {
    if (!d_.isInternetAvaiable()) return;
    d_.center().post("NOTIFIER_NOTI_RESET_DEVICE_DISCONNECT");
    logf(">>>>repair again button click<<<<");
    if (given.locationId.empty()) return;
    UIDeviceInfo device = given;
    device.repairCompleted = false;
    d_.devices().update(device);
    d_.state().setRunDevice(device);
    runRepairAgain();
}

bool RepairFlow::checkRepairAvailableWithDevice(const UIDeviceInfo& device) const {
    if (!device.isEmDevice) return true;
    if (!isSafeFileName(device.model)) return false;
    const auto& s = d_.settings();
    return holdsPackage(joinPath(s.firmwareDownDir, device.model)) ||
           holdsPackage(joinPath(s.facotryFirmwareDownDir, device.model));
}

void RepairFlow::repairStatus(const std::string& key) {
    d_.status(key, true);
}

std::optional<std::string> RepairFlow::newestBackup(const std::string& locationId) {
    return d_.reboot().newestBackupPath(locationId);
}

void RepairFlow::runRepair() {
    auto& state = d_.state();
    d_.backup().setNeedRestore(false);
    state.typeOfFunction = 1;
    d_.times().startTimeintervalForTotalDownload();
    auto run = state.runDevice();

    if (run.isEmDevice) {
        state.isRepairing = true;
        d_.clearCancelRequest();
        d_.screens().showView(ScreenView::Repair);
        // A failed update whose package is a whole image of its own (not sharing) is written
        // again from that package while it is on disk whole. Anything else (a sharing package,
        // no answer of the server since a restart, a package removed or cut) takes the factory
        // image, which the download brings into the cache and checks before the flash.
        const auto answer = state.srvResult.get(run.locationId);
        const bool ownImage = answer && answer->is_object() && !answer->empty() &&
                              infoText(*answer, "SHARING_BINARY") != "1";
        if (run.upgradeFail && ownImage && checkRepairAvailableWithDevice(run)) {
            logf("change factory -> home");
            state.updateRunDevice([](UIDeviceInfo& r) { r.usingFactoryBinary = false; });
            repairStatus("Kite_StatusRepairing");
            d_.startFlowThread([this] {
                auto device = d_.state().runDevice();
                d_.inform().checkDownloadInfo(device, false);
                d_.main().post([this, device] {
                    if (!d_.state().isRepairing) return;
                    d_.state().updateRunDevice([&](UIDeviceInfo& r) {
                        r.latestVersion = device.latestVersion;
                        r.downloadInfo = device.downloadInfo;
                        if (!device.binaryFileName.empty())
                            r.binaryFileName = device.binaryFileName;
                    });
                    const auto now = d_.state().runDevice();
                    const auto path = d_.cache().packagePath(now);
                    if (!path || !fileExists(*path) ||
                        !fileExists(FirmwareCache::infoPath(*path))) {
                        logf("the failed update's package is not on disk whole: the factory "
                             "image is downloaded");
                        downloadFactoryImage();
                        return;
                    }
                    d_.upgrade().goDeviceDownload(*path, false, now.isEmDevice);
                });
            });
            return;
        }
        downloadFactoryImage();
        return;
    }

    const int session = restoreStatus(run);
    if (session == SessionStatus::kRestorePending) {
        const auto newest = newestBackup(run.locationId);
        if (!newest) {
            d_.sessions().writeSessionInfoForModel(run.model, run.IMEI,
                                                   SessionStatus::kNothingPending);
            didClickStartRepairButton(run);
            return;
        }
        if (state.isBackupCancel) {
            d_.downloadCanceledUIUpdate();
            return;
        }
        state.isRepairing = true;
        d_.screens().showView(ScreenView::Repair);
        d_.backup().repairRestore(*newest);
        return;
    }
    // A backup whose repair never wrote the phone stays a kept backup: the phone still holds
    // its data, perhaps newer, so this repair starts with a backup of its own.
    if (session == SessionStatus::kBackupTaken)
        logf("an earlier backup of %s %s is kept; this repair makes its own", run.model.c_str(),
             run.IMEI.c_str());
    // The firmware's room on this computer is asked for before anything starts, not after the
    // backup and the erase question.
    if (!kite::checkDiskSpace([this] { return d_.freeDiskSpace(); })) {
        d_.popup(popups::notEnoughDiskSpace());
        d_.didClickCancelButtonToReturn();
        return;
    }
    needShowBackupSelectView_ = true;
    if (checkShowGoogleAccPopup())
        d_.screens().showView(ScreenView::GoogleAccountNotice);
    else
        isNeedShowBackupSelectView();
}

void RepairFlow::runRepairAgain() {
    auto& state = d_.state();
    d_.backup().setNeedRestore(false);
    state.typeOfFunction = 1;
    d_.times().startTimeintervalForTotalDownload();
    const auto run = state.runDevice();
    if (!run.isEmDevice) return;
    state.isRepairing = true;
    d_.cache().binaryFileDelete(&run);
    d_.clearCancelRequest();
    downloadFactoryImage();
    d_.screens().showScreen(Screen::Repair);
    d_.screens().showView(ScreenView::Repair);
}

void RepairFlow::confirmEraseAfterBackup(const nlohmann::json& items, bool freshBackup) {
    std::vector<std::string> chosen;
    if (items.is_array())
        for (const auto& item : items)
            if (item.is_string()) chosen.push_back(item.get<std::string>());
    // What the backup does not hold: the categories the phone offered that were not chosen, the
    // phone's other folders and files by name, and whatever no file holds (apps, accounts).
    std::vector<std::string> left;
    for (const auto& name : d_.backupChoice().offeredNames())
        if (std::find(chosen.begin(), chosen.end(), name) == chosen.end()) left.push_back(name);
    auto notCovered = categoryTitles(left);
    if (!chosen.empty()) {
        for (const auto& folder : uncoveredFolderNames(chosen, left))
            notCovered += (notCovered.empty() ? "" : ", ") + folder;
        // Names as long as a transfer carries may have been cut by the phone: the file could come
        // back under a shorter name, so it is not counted as covered.
        for (auto path : d_.dock().lastBackupNamesAtLimit(d_.state().runDevice().locationId)) {
            for (auto at = path.find(", "); at != std::string::npos; at = path.find(", ", at))
                path.replace(at, 2, ",");
            notCovered += (notCovered.empty() ? "" : ", ") + path;
        }
    }
    notCovered += (notCovered.empty() ? "" : ", ") + std::string("MNU_NotCoveredByBackup");
    const auto backedUp = chosen.empty() ? std::string("MNU_EarlierBackup") : categoryTitles(chosen);
    if (d_.popup(popups::eraseAfterBackup(backedUp, notCovered)) == 0) {
        repairStep1();
        return;
    }
    logf("the user stopped the repair before the erase; the phone is untouched");
    if (freshBackup) {
        // The backup stays on disk and in the service's list, but no repair waits for it.
        const auto run = d_.state().runDevice();
        d_.backup().forgetPending(run.model, run.IMEI);
        d_.sessions().writeSessionInfoForModel(run.model, run.IMEI, SessionStatus::kNothingPending);
    }
    d_.backup().setNeedRestore(false);
    d_.downloadCanceledUIUpdate();
    d_.didClickCancelButtonToReturn();
}

std::vector<std::string> RepairFlow::uncoveredFolderNames(
    const std::vector<std::string>& chosen, const std::vector<std::string>& unchosen) {
    std::vector<std::string> out;
    nlohmann::json contents = nlohmann::json::array();
    for (const auto& name : chosen) contents.push_back(name);
    const auto run = d_.state().runDevice();
    if (run.locationId.empty()) return out;
    const auto left = d_.dock().uncoveredFolders(run.locationId, contents);
    if (!left.is_array()) {
        logf("the phone's folders outside the backup could not be read");
        return out;
    }
    // A category's own folder is named by the category's title (once: the categories offered
    // and not chosen are named already), first; any other folder or file by its path on the
    // phone.
    std::vector<std::string> paths;
    for (const auto& entry : left) {
        const auto path = jsonString(entry, "path");
        if (path.empty()) continue;
        const dock::BackupCategory* category = nullptr;
        for (const auto& c : dock::backupCategories())
            if (path == c.folder) category = &c;
        if (category) {
            if (std::find(unchosen.begin(), unchosen.end(), category->name) == unchosen.end())
                out.push_back(backupCategoryTitle(category->name));
            continue;
        }
        // ", " separates the list's entries; a name holding it is shown with a plain comma.
        std::string shown = path;
        for (auto at = shown.find(", "); at != std::string::npos; at = shown.find(", ", at))
            shown.replace(at, 2, ",");
        paths.push_back(shown);
    }
    out.insert(out.end(), paths.begin(), paths.end());
    logf("not covered by the backup: %zu folders and files", out.size());
    // A long list stays readable: the first names and how many more there are.
    constexpr size_t kNamesShown = 20;
    if (out.size() > kNamesShown + 1) {
        const auto more = out.size() - kNamesShown;
        out.resize(kNamesShown);
        out.push_back("… (+" + std::to_string(more) + ")");
    }
    return out;
}

int RepairFlow::restoreStatus(const UIDeviceInfo& device) {
    const int status = d_.sessions().readSessionInfoForModel(device.model, device.IMEI);
    if (status != SessionStatus::kBackupTaken || !newestBackup(device.locationId)) return status;
    // The record says the repair never wrote the phone. A phone that holds nothing at all was
    // erased all the same (Kite ended while its repair wrote it, or another program recovered
    // it): its backup waits to go back. Asked once per phone and run: it reads the phone.
    const auto key = device.model + "_" + imeiNormalized(device.IMEI);
    if (!erasedChecked_.insert(key).second || !d_.dock().isZeroDevice(device.locationId))
        return status;
    logf("the phone %s holds no data: its kept backup waits to be restored",
         device.locationId.c_str());
    d_.sessions().markErased(device.model, device.IMEI, d_.main().clock().now());
    return d_.sessions().readSessionInfoForModel(device.model, device.IMEI);
}

bool RepairFlow::offerPendingRestore(const UIDeviceInfo& device) {
    if (device.isEmDevice || device.locationId.empty()) return false;
    auto& state = d_.state();
    if (state.isRepairing || state.isUpgrading || state.isDeviceDownloading ||
        !d_.backup().bnrLocationId().empty() || d_.reboot().rebootWaitRunning())
        return false;
    const int status = restoreStatus(device);
    if (status == SessionStatus::kNothingPending) return false;
    const auto newest = newestBackup(device.locationId);
    if (!newest) return false;
    if (status != SessionStatus::kRestorePending) {
        // Only a phone the repair erased gets its backup back; this one still holds its data.
        logf("phone %s has a kept backup (%s); its repair never wrote the phone: not offered",
             device.locationId.c_str(), newest->c_str());
        return false;
    }
    const auto backups = d_.dock().backupFileList(device.locationId);
    std::string date;
    if (backups.is_array())
        for (const auto& b : backups)
            if (b.is_object() && jsonString(b, "BackupPath") == *newest) {
                const auto it = b.find("BackupDate");
                if (it != b.end()) date = it->is_string() ? it->get<std::string>() : it->dump();
            }
    // Another program works on the phone (its repair restores the backup itself): not offered.
    if (!d_.holdPhone(device)) return false;
    const auto record = d_.sessions().readRecord(device.model, device.IMEI);
    bool taken = false;
    if (!record.restoreTriedAt.empty()) {
        // A restore that ran and did not finish is not replayed by a default answer.
        logf("phone %s has a restore that did not finish: %s", device.locationId.c_str(),
             newest->c_str());
        taken = d_.popup(popups::unfinishedRestoreOffer(phoneName(device), date,
                                                        categoryTitles(record.restoreLeft))) == 0;
    } else {
        logf("phone %s has a backup not yet restored: %s", device.locationId.c_str(),
             newest->c_str());
        taken = d_.popup(popups::pendingRestoreOffer(phoneName(device), date)) == 1;
    }
    if (!taken || state.isRepairing || state.isUpgrading ||
        !d_.devices().device(device.locationId)) {
        // Later, or the user started something else meanwhile, or the phone went.
        if (!state.isRepairing && !state.isUpgrading && d_.holdsPhone(device.locationId))
            d_.releasePhone();
        return false;
    }
    d_.chooseDevice(device.locationId, false);
    state.typeOfFunction = 1;
    state.isBackupCancel = false;
    state.isRestoreCancel = false;
    state.isRepairing = true;
    d_.screens().showView(ScreenView::Repair);
    d_.backup().repairRestore(*newest);
    return true;
}

void RepairFlow::offerPartialBackupRemoval(const UIDeviceInfo& device) {
    if (device.isEmDevice || device.locationId.empty()) return;
    auto& state = d_.state();
    if (state.isRepairing || state.isUpgrading || state.isDeviceDownloading ||
        !d_.backup().bnrLocationId().empty() || d_.backup().busy() ||
        d_.reboot().rebootWaitRunning())
        return;
    const auto partial = d_.dock().partialBackupList(device.locationId);
    if (!partial.is_array()) return;
    for (const auto& entry : partial) {
        const auto folder = jsonString(entry, "BackupPath");
        if (folder.empty() || !partialAsked_.insert(folder).second) continue;
        logf("phone %s has an unfinished backup: %s", device.locationId.c_str(), folder.c_str());
        // Nothing was ever restored or erased from it: the phone still holds its data.
        const int answer = d_.popup(
            popups::partialBackupFound(phoneName(device), jsonString(entry, "Started"), folder));
        if (answer != 0) {
            logf("the unfinished backup %s is kept", folder.c_str());
            continue;
        }
        if (d_.dock().removePartialBackup(folder))
            logf("the unfinished backup %s is removed", folder.c_str());
        else
            logf("the unfinished backup %s could not be removed", folder.c_str());
    }
}

void RepairFlow::repairStep1() {
    logf(">>>>repairStep1<<<<");
    d_.state().isRepairing = true;
    d_.screens().setProgressValue(d_.state().runDevice().isEmDevice ? 0 : 25);
    d_.clearCancelRequest();
    downloadFactoryImage();
}

void RepairFlow::downloadFactoryImage() {
    d_.state().updateRunDevice([](UIDeviceInfo& r) { r.usingFactoryBinary = true; });
    repairStatus("Kite_StatusDownloadingRepair");
    d_.startFlowThread([this] { downloadFactoryBinary(); });
}

void RepairFlow::downloadFactoryBinary() {
    // Asked here, off the main thread; the popup is the main thread's.
    if (!kite::checkDiskSpace([this] { return d_.freeDiskSpace(); })) {
        d_.main().post([this] {
            d_.popup(popups::notEnoughDiskSpace());
            d_.didClickCancelButtonToReturn();
        });
        return;
    }
    auto device = d_.state().runDevice();
    const auto latest = d_.inform().checkDownloadInfo(device, true);
    if (!latest || device.downloadInfo.empty() || device.locationId.empty()) {
        d_.main().post([this] { d_.upgrade().downloadBinaryCanceled(); });
        return;
    }
    d_.state().webDownloadCancelPending = false;
    d_.state().isWebDownloading = true;
    d_.state().updateRunDevice([&](UIDeviceInfo& r) {
        r.binaryFileName = device.binaryFileName;
        r.latestVersion = device.latestVersion;
        r.downloadInfo = device.downloadInfo;
        r.usingFactoryBinary = true;
    });
    auto params = InformQuery::updateParameters(device, true);
    params["LatestVersion"] = *latest;
    logf(">>>>DownloadBinary<<<<");
    d_.times().startTimeintervalForWebDownload();
    if (const auto blob = velaEncryptDictionary(params))
        d_.serverPlugin().VelaPluginDownloadBinary(d_.callback(), *blob);
    d_.main().post([this] { d_.screens().setCancelButtonEnable(true); });
}

void RepairFlow::repairContinue(int choice, const nlohmann::json& items) {
    auto& screens = d_.screens();
    if (choice == 0) {
        const auto path =
            BackupRestore::createBackupPath(d_.backupBaseFolder(), d_.main().clock().now());
        if (path) {
            d_.backup().setNeedRestore(true);
            screens.setProgressValue(0);
            screens.showView(ScreenView::Repair);
            d_.state().isRepairing = true;
            d_.backup().repairBackup({{"BackupItems", items}, {"BackupPath", *path}});
            return;
        }
        logf("repairContinue: no backup folder could be made below %s",
             d_.backupBaseFolder().c_str());
        d_.backup().setNeedRestore(false);
        choice = 2;
    }
    if (choice == 1) {
        // Confirmed by the user on the backup choice (the erase named).
        logf("repairContinue: no backup, erase confirmed");
        d_.backup().setNeedRestore(false);
        screens.setProgressValue(0);
        screens.showView(ScreenView::Repair);
        repairStep1();
        return;
    }
    d_.downloadCanceledUIUpdate();
    d_.didClickCancelButtonToReturn();
}

bool RepairFlow::checkShowGoogleAccPopup() {
    const auto run = d_.state().runDevice();
    const Device* record = findRecord(d_.registry(), run.model, run.IMEI);
    if (!record) return false;
    auto version = infoText(record->deviceInfo, "PLATFORMVERSION");
    if (!version.empty()) {
        logf("Show google account popup for version :%s", version.c_str());
    } else {
        version = infoText(d_.dock().getDeviceInfo(run.locationId), "PLATFORMVERSION");
        logf("PlatformVersion: %s", version.c_str());
    }
    int major = 0;
    try {
        major = std::stoi(version);
    } catch (...) {
        major = 0;
    }
    if (major < 5) return false;
    d_.screens().updateTextForGoogleAccountNotice(version);
    const auto latestOs = infoText(record->deviceInfo, "LATEST_OS_VER");
    if (!latestOs.empty())
        logf("Show google account popup for Android version:%s", latestOs.c_str());
    return true;
}

void RepairFlow::isNeedShowBackupSelectView() {
    if (!needShowBackupSelectView_) return;
    needShowBackupSelectView_ = false;
    d_.state().isBackupCancel = false;
    d_.screens().showScreen(Screen::BackupChoice);
    d_.screens().showBackupChoice(d_.state().runDevice().locationId);
}

void RepairFlow::repairDeviceUICompleted() {
    logf(">>>>repairDeviceUICompleted<<<<");
    d_.reboot().cleanCheckDeviceDownloadTimer();
    const auto run = d_.state().runDevice();
    d_.cache().uploadDeviceCompletedBinaryFileDelete(&run, d_.currentPage());
    if (run.isEmDevice) {
        const auto imei = imeiNormalized(run.IMEI);
        for (auto& record : d_.registry().devices()) {
            if (record.deviceModelName != run.model) continue;
            if (imeiNormalized(infoText(record.deviceInfo, "IMEI")) != imei) continue;
            if (markerIsSet(record.isEmergency) != run.isEmDevice) continue;
            record.isEmDeviceAwaked = "YES";
        }
        d_.registry().saveDeviceLog();
    } else {
        d_.sessions().markFlashed(run.model, run.IMEI, d_.main().clock().now());
    }
    d_.reboot().startRebootWait(d_.backup().checkForShowViewsOfRestore(), !d_.phoneDockRunning());
}

void RepairFlow::repairDeviceUIError() {
    d_.reboot().cleanCheckDeviceDownloadTimer();
    // The failed flash was reported ("7") by the event that brought us here; a second report
    // would count one failure twice at the server.
    auto run = d_.state().runDevice();
    d_.cache().downloadCompletedFileDelete(&run);
    run.repairFail = true;
    d_.registry().reLoadDeviceInfoFile();
    if (Device* record = findRecord(d_.registry(), run.model, run.IMEI)) {
        if (record->isRepairFail != "FAIL") {
            logf("Device upgrade failed (%s %s)", run.model.c_str(), run.IMEI.c_str());
            record->isRepairFail = "FAIL";
            d_.registry().saveDeviceLog();
            run.isRepairFailMoreAttempt = false;
        } else {
            run.isRepairFailMoreAttempt = true;
        }
    }
    d_.state().setRunDevice(run);
    d_.devices().update(run);
    d_.notifyDeviceDownloadError(true);
}

bool RepairFlow::disconnectedDuringRepair(bool flashing) {
    d_.cancelBinaryWebDownload();
    auto run = d_.state().runDevice();
    const auto location = run.locationId;
    d_.state().updateRunDevice([](UIDeviceInfo& r) {
        r.locationId.clear();
        r.repairCompleted = false;
    });
    d_.screens().showScreen(Screen::Repair);
    d_.cache().downloadCompletedFileDelete(&run);
    d_.downloadCanceledUIUpdate();
    d_.popup(popups::deviceDisconnectedNormal());
    if (!flashing) return false;
    const auto answer = d_.popup(popups::repairUnsuccessful(
        phoneName(run), run.isRepairFailMoreAttempt, d_.backup().checkForShowViewsOfRestore()));
    if (run.isRepairFailMoreAttempt) {
        // "Take the phone to a service centre": its only button, "MNU_Exit", ends Kite through
        // the usual quit rules, once this step is over.
        logf("a further recovery failed: Kite ends on the user's Exit");
        d_.main().post([this] { d_.applicationShouldTerminate(); });
        return false;
    }
    if (answer != 0) return false;
    didClickStartRepairAgain(run);
    return true;
}

void RepairFlow::nextOnWaitingDeviceRebootView() {
    d_.screens().showView(ScreenView::AlmostDone, phoneName(d_.state().runDevice()));
}

void RepairFlow::nextOnAlmostDoneView() {
    d_.repairAssistant();
    d_.state().isRepairing = true;
    d_.screens().showView(ScreenView::Repair);
    const auto info = almostDoneInfo_;
    d_.reboot().checkReconnectAfterReboot(info);
}

}  // namespace brx::kite
