/*
 * Builds each of Kite's popups as a Popup value: an id, a kind, a title key, button keys, a text
 * key and any text arguments. The small, normal and warning helpers fill the common shapes: one
 * button, two buttons, and one button titled MNU_Warning with MNU_Confirm. destructiveQuestion
 * marks a two-button question whose second button erases. In the numbering the comments here use,
 * the first listed button answers 1 and the second 0, and safeAnswer names the harmless one.
 * Titles and texts written out as words rather than keys carry fixedTitle or fixedText.
 */
#include "kite/core/popups.h"

namespace brx::kite::popups {
namespace {

Popup small(std::string id, std::string title, std::string button, std::string text) {
    return Popup{std::move(id), PopupKind::Small, std::move(title), {std::move(button)},
                 std::move(text)};
}
// defaultButton is listed first, so by the numbering used here it answers 1 and otherButton
// answers 0.
Popup normal(std::string id, std::string title, std::string defaultButton,
             std::string otherButton, std::string text) {
    return Popup{std::move(id), PopupKind::Normal, std::move(title),
                 {std::move(defaultButton), std::move(otherButton)}, std::move(text)};
}
// Most single-button notices go through this, sharing the MNU_Warning title and the MNU_Confirm
// button.
Popup warning(std::string id, std::string text) {
    return small(std::move(id), "MNU_Warning", "MNU_Confirm", std::move(text));
}

// A question whose other button (0) erases the phone or deletes data: the default (1) is safe.
Popup destructiveQuestion(std::string id, std::string title, std::string safeButton,
                          std::string eraseButton, std::string text) {
    Popup p = normal(std::move(id), std::move(title), std::move(safeButton),
                     std::move(eraseButton), std::move(text));
    p.safeAnswer = 1;
    p.destructive = true;
    return p;
}

}  // namespace

// MNU_Cancel (1) is the safe answer; MNU_Repair (0) is the destructive one.
Popup emergencyRepairWarning() {
    return destructiveQuestion("popupEmergencyRepairWarning", "MNU_Warning", "MNU_Cancel",
                               "MNU_Repair", "MNU_RepairInfo");
}
// Built directly with the Alert kind and a single Confirm button, instead of going through
// warning().
Popup selectBackupItem() {
    return Popup{"popupSelectBakcupItem", PopupKind::Alert, "MNU_Warning", {"MNU_Confirm"},
                 "MSG_BackUpDataSelect"};
}
// A Normal popup with only a Close button; amount is its single text argument, passed in already
// formatted.
Popup capacityWarning(const std::string& amount) {
    Popup p{"popupCapacityWarning", PopupKind::Normal, "MNU_CapacityWarningNew1", {"MNU_Close"},
            "MNU_CapacityWarningNew2"};
    p.textArguments = {amount};
    return p;
}
Popup backupFailWarning() { return warning("popupBackupFailWarning", "Kite_BackupFail"); }
Popup restoreFailWarning() { return warning("popupRestoreFailWarning", "Kite_RestoreFail"); }
// Uses the Alert kind, unlike the Small kind of warning(); repairInProgressWarning below is built
// the same way.
Popup upgradeInProgressWarning() {
    return Popup{"popupUpgradeInProgressWarning", PopupKind::Alert, "MNU_Warning",
                 {"MNU_Confirm"}, "Kite_UpgradeInProgress"};
}
Popup repairInProgressWarning() {
    return Popup{"popupRepairInProgressWarning", PopupKind::Alert, "MNU_Warning", {"MNU_Confirm"},
                 "Kite_RepairInProgress"};
}
Popup deviceDisconnectedNormal() {
    return small("popupDeviceDisconnectedNormal", "Kite_StatusDeviceDisconnected", "MNU_Close",
                 "MNU_DeviceDisconnectedNormal");
}
// flashing only swaps in MNU_DeviceDisconnectedUpgrade2; the id is the same either way.
Popup deviceDisconnectedWarningUpgrade(bool flashing) {
    return warning("popupDeviceDisconnectedWarningUpgrade",
                   flashing ? "MNU_DeviceDisconnectedUpgrade2" : "MNU_DeviceDisconnectedUpgrade");
}
Popup repairUnsuccessful(const std::string& phoneName, bool furtherAttempt, bool restorePossible) {
    // The further-attempt form offers only MNU_Exit, uses the phone name once and sets no
    // safeAnswer.
    if (furtherAttempt) {
        Popup p{"popupDeviceDisconnectedWarningRepair", PopupKind::Normal,
                "Kite_StatusRepairUnsuccessful", {"MNU_Exit"}, "MSG_RepairUnsuccessfulMoreAttempt"};
        p.textArguments = {phoneName};
        return p;
    }
    Popup p{"popupDeviceDisconnectedWarningRepair",
            PopupKind::Normal,
            "Kite_StatusRepairUnsuccessful",
            {"DON'T REPAIR", "START REPAIR"},
            restorePossible ? "MSG_RepairUnsuccessfulFirstAttempt"
                            : "MSG_RepairUnsuccessfulFirstAttemptNoBackedUp"};
    // The same name fills all four arguments of the first-attempt text.
    p.textArguments = {phoneName, phoneName, phoneName, phoneName};
    // "START REPAIR" flashes the phone again.
    p.safeAnswer = 1;
    p.destructive = true;
    return p;
}
Popup deviceNotConnectedWarning() {
    return warning("popupDeviceNotConnectedWarning", "Kite_ConnectDevice");
}
Popup phoneInUse(const std::string& holder) {
    Popup p = warning("popupPhoneInUse", "Kite_PhoneInUse");
    // An empty holder description falls back to the words "another program".
    p.textArguments = {holder.empty() ? std::string("another program") : holder};
    return p;
}
Popup deviceDeleteWarning() {
    // Two buttons but no safeAnswer or destructive flag, unlike the question helpers.
    return Popup{"popupDeviceDeleteWarning", PopupKind::Alert, "MNU_Warning",
                 {"MNU_Cancel", "MNU_Confirm"}, "MNU_DeviceDeleteInfo"};
}
Popup incompletedWarning() {
    // Exit (1) quits and keeps the backups; Cancel (0) stays. Closing the question stays.
    Popup p = normal("popupincompletedWarning", "MNU_Warning", "MNU_Exit", "MNU_Cancel",
                     "MNU_incompletedClose");
    p.safeAnswer = 0;
    return p;
}
// MNU_No is listed first, so answer 1 is No; no safeAnswer is set.
Popup backupCloseWarning() {
    return normal("popupBackupCloseWarning", "MNU_CancelBackup", "MNU_No", "MNU_Yes",
                  "MNU_CancelBackupInfo");
}
Popup restoreTimeoutWarning() { return warning("popupRestoreTimeoutWarning", "MNU_RestoreTimeout"); }
Popup lumoRunningWarning() { return warning("popupLumoRunningWarning", "MNU_LumoRunning"); }
Popup ferrylinkRunningWarning() {
    return warning("popupFerrylinkRunningWarning", "MNU_FerrylinkRunning");
}
Popup twinpaneRunningWarning() {
    // The Ferrylink text with "Twinpane" for "Ferrylink"; the screens apply the replacement.
    return warning("popupTwinpaneRunningWarning", "MNU_FerrylinkRunning");
}
Popup deviceLockedWarning() { return warning("popupDeviceLockedWarning", "MNU_DeviceLocked"); }
Popup notAvailableDeviceWarning() {
    // The title is literal text with a line break, hence fixedTitle.
    Popup p = small("popupNotAvailableDeviceWarning", "Device Is\nNot Support", "MNU_Confirm",
                    "MNU_NotAvailableDevice");
    p.fixedTitle = true;
    return p;
}
Popup notEnoughBattery() { return warning("popupNotEnoughBattery", "MNU_NotEnoughBattery"); }
Popup notEnoughDiskSpace() {
    // Title and text are literal; the text states the 15GB need itself rather than taking an
    // argument.
    Popup p{"popupNotEnoughDiskSpace", PopupKind::Normal,
            "Not Enough Space to Download\nSoftware Update Package", {"MNU_Close"},
            "Sorry, there's not enough space available on your computer to download software "
            "update package. (15GB is needed.)\n\nDisconnect your mobile device. Then, delete "
            "unneeded files from your computer to make room. When you're ready, reconnect your "
            "mobile device and select \"System Update/File Transfer/Transferring Media "
            "Files/MTP\" as the USB mode and try again."};
    p.fixedTitle = p.fixedText = true;
    return p;
}
Popup notEnoughDeviceSpace(std::uint64_t requiredBytes) {
    // The required size is formatted by stringhMemorySize, so 3,221,225,472 bytes read "3GB". The
    // title stays the MNU_Warning key, so only fixedText is set.
    Popup p = warning("popupNotEnoughDeviceSpace",
                      "At least " + stringhMemorySize(requiredBytes) +
                          " of free memory is required for the OS upgrade.\n\nPlease make space "
                          "by deleting some of the downloaded applications, SMS/MMS, emails, "
                          "photos, and/or videos.\n\nThe process may fail if several applications "
                          "have been moved to the external memory. Please disconnect the external "
                          "memory before proceeding.");
    p.fixedText = true;
    return p;
}
Popup checkDeviceSupportFailWarning(int code) {
    Popup p = warning("popupCheckDeviceSupportFailWarning", "Kite_UnexpectedError");
    // The code is shown as its decimal text.
    p.textArguments = {std::to_string(code)};
    return p;
}
Popup noInternetConnectionWarning() {
    Popup p = small("popupNoInternetConnectionWarning", "Internet Connection\nRequired",
                    "MNU_Close",
                    "Brellix Kite requires an internet connection to get software updates for "
                    "your device. Please check your internet connection.");
    p.fixedTitle = p.fixedText = true;
    return p;
}
Popup backupCancelled() {
    // Shares the id popupCancelled with restoreCancelled; only the literal text differs.
    Popup p = warning("popupCancelled", "The backup of your device has been cancelled.");
    p.fixedText = true;
    return p;
}
Popup restoreCancelled() {
    Popup p = warning("popupCancelled", "The restore of your device has been cancelled.");
    p.fixedText = true;
    return p;
}
Popup osGenerationNotice(const std::string& androidVersion, const std::string& storage) {
    // Built directly so the kind is OsGenerationNotice; the version and storage go in the sixth
    // member, the text arguments.
    Popup p{"LollipopFromUnderVersionNotiPopup",
            PopupKind::OsGenerationNotice,
            "MNU_Warning",
            {"MNU_Confirm", "MNU_Cancel"},
            "MNU_LollipopFromUnderVersion",
            {androidVersion, storage}};
    // Closing the notice does not start the upgrade.
    p.safeAnswer = 0;
    return p;
}
Popup mtpModeWarning(bool newerOs) {
    // newerOs switches only the text key; the id, kind and button stay the same.
    return Popup{"PopupDeviceNeedConnectedWithMTPWarning", PopupKind::MtpMode, "MNU_Warning",
                 {"MNU_Confirm"}, newerOs ? "MNU_NeedMTPModeNOS" : "MNU_NeedMTPMode"};
}

Popup skipBackupConfirm() {
    return destructiveQuestion("popupSkipBackupConfirm", "MNU_Warning", "MNU_Cancel",
                               "MNU_EraseWithoutBackup", "MNU_SkipBackupInfo");
}
// Built directly to carry three buttons; the failed-category names are its single text argument.
Popup backupIncomplete(const std::string& failedCategories) {
    Popup p{"popupBackupIncomplete",
            PopupKind::Normal,
            "MNU_BackupIncompleteTitle",
            {"MNU_StopRepair", "MNU_ContinueWithoutThem", "MNU_TryAgain"},
            "MNU_BackupIncompleteInfo",
            {failedCategories}};
    p.safeAnswer = 1;
    p.destructive = true;
    return p;
}
Popup continueWithoutCategories(const std::string& failedCategories) {
    Popup p = destructiveQuestion("popupContinueWithoutCategories", "MNU_Warning", "MNU_Cancel",
                                  "MNU_EraseAnyway", "MNU_ContinueWithoutInfo");
    p.textArguments = {failedCategories};
    return p;
}
Popup eraseAfterBackup(const std::string& backedUp, const std::string& notCovered) {
    // backedUp and notCovered fill the text in that order; Cancel (1) is the safe answer.
    Popup p = destructiveQuestion("popupEraseAfterBackup", "MNU_Warning", "MNU_Cancel",
                                  "MNU_Repair", "MNU_EraseAfterBackupInfo");
    p.textArguments = {backedUp, notCovered};
    return p;
}
Popup backupStoppedByDisconnect() {
    return warning("popupBackupDisconnected", "MNU_BackupDisconnected");
}
Popup backupStoppedByCancel() { return warning("popupBackupStopped", "MNU_BackupStopped"); }
Popup restoreIncomplete(const std::string& folder) {
    Popup p = warning("popupRestoreIncomplete", "MNU_RestoreIncomplete");
    p.textArguments = {folder};
    return p;
}
Popup restoreStoppedByDisconnect(const std::string& folder) {
    Popup p = warning("popupRestoreDisconnected", "MNU_RestoreDisconnected");
    p.textArguments = {folder};
    return p;
}
Popup pendingRestoreOffer(const std::string& phoneName, const std::string& backupDate) {
    // MNU_RestoreNow is listed first, so safeAnswer 0 points at MNU_Later.
    Popup p = normal("popupPendingRestore", "MNU_PendingRestoreTitle", "MNU_RestoreNow",
                     "MNU_Later", "MNU_PendingRestoreInfo");
    p.textArguments = {phoneName, backupDate};
    p.safeAnswer = 0;
    return p;
}
Popup backupNoSpace(const std::string& needed, const std::string& free, const std::string& folder) {
    Popup p = warning("popupBackupNoSpace", "MNU_BackupNoSpace");
    // The arguments go as needed, folder, free, which differs from the parameter order.
    p.textArguments = {needed, folder, free};
    return p;
}
Popup unfinishedRestoreOffer(const std::string& phoneName, const std::string& backupDate,
                             const std::string& left) {
    // MNU_Later is listed first here, so safeAnswer 1 is Later, the reverse of
    // pendingRestoreOffer's order.
    Popup p = normal("popupUnfinishedRestore", "MNU_PendingRestoreTitle", "MNU_Later",
                     "MNU_RestoreNow", "MNU_UnfinishedRestoreInfo");
    p.textArguments = {phoneName, backupDate, left};
    p.safeAnswer = 1;
    return p;
}
Popup restoreKeptChanged(const std::vector<std::string>& kept, const std::string& folder) {
    constexpr size_t kNamesShown = 5;
    std::string names;
    // At most five names are joined. For example, seven kept files give "a, b, c, d, e, … (+2)",
    // and an empty list gives an empty name string with the count "0".
    for (size_t i = 0; i < kept.size() && i < kNamesShown; ++i)
        names += (i ? ", " : "") + kept[i];
    if (kept.size() > kNamesShown) names += ", … (+" + std::to_string(kept.size() - kNamesShown) + ")";
    // Keeping is the default and what Escape, the close box and kitectl's --yes answer: only a
    // person's explicit answer replaces the phone's newer files (no flag gives it).
    Popup p = normal("popupRestoreKeptChanged", "MNU_RestoreKeptTitle", "MNU_KeepPhoneFiles",
                     "MNU_ReplaceWithBackup", "MNU_RestoreKeptChanged");
    p.textArguments = {std::to_string(kept.size()), names, folder};
    p.safeAnswer = 1;
    return p;
}
Popup partialBackupFound(const std::string& phoneName, const std::string& started,
                         const std::string& folder) {
    // Keep (1) is the safe answer; MNU_Remove (0) is the destructive one.
    Popup p = destructiveQuestion("popupPartialBackup", "MNU_PartialBackupTitle", "MNU_Keep",
                                  "MNU_Remove", "MNU_PartialBackupInfo");
    p.textArguments = {phoneName, started, folder};
    return p;
}
Popup stopTransferToQuit(bool restore) {
    // MNU_Cancel is listed first, so safeAnswer 1 keeps the transfer running; restore only picks
    // the text key.
    Popup p = normal("popupStopTransferToQuit", "MNU_Warning", "MNU_Cancel", "MNU_StopAndExit",
                     restore ? "MNU_QuitDuringRestore" : "MNU_QuitDuringBackup");
    p.safeAnswer = 1;
    return p;
}

std::string stringhMemorySize(std::uint64_t bytes) {
    std::uint64_t value = bytes;
    int bigDivisions = 0;
    // Each pass divides once, and a pass whose input was at least 1,048,576 counts toward the
    // unit. For 3,221,225,472 bytes the passes give 3,145,728, then 3,072 (two counted), then 3,
    // where the loop stops, so the result is "3GB". For 2,000,000 bytes the result is "1MB",
    // because the division truncates.
    for (int i = 0; i < 3; ++i) {
        const bool small = value < 1'048'576;
        value /= 1024;
        if (small) break;
        ++bigDivisions;
    }
    // Three counted divisions also read GB, so 2^50 bytes give "1048576GB". Input below 1,048,576
    // gets one division and reads KB, so 500 bytes give "0KB".
    const char* unit = bigDivisions == 0 ? "KB" : bigDivisions == 1 ? "MB" : "GB";
    return std::to_string(value) + unit;
}

}  // namespace brx::kite::popups
