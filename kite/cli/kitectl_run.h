#pragma once
#include <optional>
#include <string>

namespace brx::kite::cli {

struct KitectlOptions {
    std::string command;     // devices, check, upgrade, repair
    std::string bundlesDir;  // VELASRV.bundle, VELADEV.bundle, Kite.app
    std::string location;    // the phone; empty: the only one listed
    bool json = false;
    bool yes = false;         // answer the questions that erase nothing with their default
    bool allowErase = false;  // repair: the go-ahead to erase the phone
    bool restore = false;     // put an erased phone's backup back, also after a restore cut short
    bool continueWithoutFailed =
        false;                   // repair: erase although some categories were not backed up
    bool interactive = false;    // standard input and output are a terminal
    bool redrawBar = false;      // standard output is a terminal
    double settleSeconds = 8;    // how long to wait for phones to be reported
    double rebootWait = 600;     // how long `upgrade` and `repair` wait for the phone to come back
    double retryPauseScale = 1;  // times the pauses before a broken-off download is tried again
    std::optional<std::string> backupItems;  // repair: back up these (comma-separated) first
    bool noBackup = false;
    std::string logFile;  // where this run's log is (named on failure)
};

// Exit statuses, one per outcome (listed in --help and kitectl(1)).
inline constexpr int kExitDone = 0;    // upgraded or repaired (and back with the new version)
inline constexpr int kExitFailed = 1;  // failed otherwise (a check, a popup that ends the run)
inline constexpr int kExitUsage = 2;
inline constexpr int kExitFlashedNotBack =
    3;  // flashed; the phone was not back within --reboot-wait
inline constexpr int kExitFlashedOldVersion = 4;  // flashed; back, but reporting the old version
inline constexpr int kExitNoPhone = 5;
inline constexpr int kExitUpToDate = 6;  // upgrade: the phone already runs the newest
inline constexpr int kExitDownloadFailed =
    7;  // the firmware download failed (or the server was lost)
inline constexpr int kExitPrepareFailed = 8;  // decrypting, unpacking or the flash set-up failed
inline constexpr int kExitSwitchFailed = 9;   // the phone did not switch to download mode
inline constexpr int kExitWriteFailed = 10;   // writing the firmware failed
inline constexpr int kExitCancelled = 11;     // Ctrl-C (SIGINT/SIGTERM): stopped cleanly
inline constexpr int kExitRefused =
    12;  // stopped before erasing: no --allow-erase, no backup choice
// Repaired, but putting the phone's data back stopped early (an unplug, a fault, Ctrl-C): the
// backup is kept for the next run to finish the restore.
inline constexpr int kExitRestoreIncomplete = 13;

// The exit statuses for --help and the manual page.
const char* exitStatusText();

int runKitectl(const KitectlOptions& options);

}  // namespace brx::kite::cli
