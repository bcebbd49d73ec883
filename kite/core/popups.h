#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kite/core/kite_screens.h"

namespace brx::kite::popups {

// Kite's popups: titles, buttons and texts. Keys are localisation keys; the texts marked fixed
// are the system's own words.

Popup emergencyRepairWarning();
Popup selectBackupItem();
Popup capacityWarning(const std::string& amount);
Popup backupFailWarning();
Popup restoreFailWarning();
Popup upgradeInProgressWarning();
Popup repairInProgressWarning();
Popup deviceDisconnectedNormal();
Popup deviceDisconnectedWarningUpgrade(bool flashing);
// The repair's disconnect popup: the further-attempt text with only the exit button, or the
// first-attempt text (with or without a backup to restore) with "DON'T REPAIR" (1) and
// "START REPAIR" (0).
Popup repairUnsuccessful(const std::string& phoneName, bool furtherAttempt, bool restorePossible);
Popup deviceNotConnectedWarning();
Popup deviceDeleteWarning();
Popup incompletedWarning();
Popup backupCloseWarning();
Popup restoreTimeoutWarning();
Popup lumoRunningWarning();
Popup ferrylinkRunningWarning();
Popup twinpaneRunningWarning();
Popup deviceLockedWarning();
Popup notAvailableDeviceWarning();
Popup notEnoughBattery();
Popup notEnoughDiskSpace();
Popup notEnoughDeviceSpace(std::uint64_t requiredBytes);
Popup checkDeviceSupportFailWarning(int code);
Popup noInternetConnectionWarning();
Popup backupCancelled();
Popup restoreCancelled();
// Skip on the backup choice: "MNU_Cancel" (1, safe) or "MNU_EraseWithoutBackup" (0).
Popup skipBackupConfirm();
// A backup that did not copy every chosen category (names, comma separated): "MNU_StopRepair"
// (1, safe: nothing erased), "MNU_ContinueWithoutThem" (0, asks again), "MNU_TryAgain" (2).
Popup backupIncomplete(const std::string& failedCategories);
// The second question before erasing without the failed categories: cancel (1) or erase (0).
Popup continueWithoutCategories(const std::string& failedCategories);
// Before the erase after a complete backup: what the backup holds and what it does not cover;
// cancel (1) or repair (0).
Popup eraseAfterBackup(const std::string& backedUp, const std::string& notCovered);
// The backup ended early; nothing was erased.
Popup backupStoppedByDisconnect();
Popup backupStoppedByCancel();
// The restore did not put every file back (or the phone went away); the backup in the folder
// is kept and offered again.
Popup restoreIncomplete(const std::string& folder);
Popup restoreStoppedByDisconnect(const std::string& folder);
// The disk can't take the backup: what it needs, what is free, the folder it goes to.
Popup backupNoSpace(const std::string& needed, const std::string& free, const std::string& folder);
// A phone with a backup not yet put back: restore now (1) or later (0, safe).
Popup pendingRestoreOffer(const std::string& phoneName, const std::string& backupDate);
// A restore that ran and did not finish, offered once more: later (1, the default and safe, what
// kitectl --yes answers) or restore now (0). The phone's name, the backup's date and the
// categories still not back (title keys joined with ", ").
Popup unfinishedRestoreOffer(const std::string& phoneName, const std::string& backupDate,
                             const std::string& left);
// The restore left files on the phone that differ from the backup (changed or added there since):
// how many, the first names, and the folder where the backup stays. Keep them (1, the default and
// safe answer) or replace them with the backup's versions (0).
Popup restoreKeptChanged(const std::vector<std::string>& kept, const std::string& folder);
// A backup of the phone that never finished (Kite was stopped or killed while it ran): it can't
// be restored from. Keep it (1, safe) or remove it (0). The phone's name, when the backup was
// started, and its folder.
Popup partialBackupFound(const std::string& phoneName, const std::string& started,
                         const std::string& folder);
// Quitting while a backup or restore runs: keep it running (1, safe) or stop it and exit (0).
Popup stopTransferToQuit(bool restore);
// The OS-generation step: the Android version ("5.0") and the storage it needs ("3 GB").
Popup osGenerationNotice(const std::string& androidVersion, const std::string& storage);
Popup mtpModeWarning(bool newerOs);
// Another program (another Kite, kitectl) works on this phone: this one leaves it alone. Its
// description ("kitectl, process 1234") when it wrote one.
Popup phoneInUse(const std::string& holder);

// "%lldKB", "%lldMB" or "%lldGB": up to three divisions by 1024, stopping after a division whose
// input was below 1,048,576.
std::string stringhMemorySize(std::uint64_t bytes);

}  // namespace brx::kite::popups
