#pragma once
#include <cstdint>
#include <string>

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
// The OS-generation step: the Android version ("5.0") and the storage it needs ("3 GB").
Popup osGenerationNotice(const std::string& androidVersion, const std::string& storage);
Popup mtpModeWarning(bool newerOs);

// "%lldKB", "%lldMB" or "%lldGB": up to three divisions by 1024, stopping after a division whose
// input was below 1,048,576.
std::string stringhMemorySize(std::uint64_t bytes);

}  // namespace brx::kite::popups
