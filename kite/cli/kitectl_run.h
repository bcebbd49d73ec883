#pragma once
#include <optional>
#include <string>

namespace brx::kite::cli {

struct KitectlOptions {
    std::string command;        // devices, check, upgrade, repair
    std::string bundlesDir;     // VELASRV.bundle, VELADEV.bundle, Kite.app
    std::string location;       // the phone; empty: the only one listed
    bool json = false;
    bool yes = false;
    double settleSeconds = 8;   // how long to wait for phones to be reported
    double rebootWait = 600;    // how long `upgrade` waits for the phone to come back
    std::optional<std::string> backupItems;  // repair: back up these (comma-separated) first
    bool noBackup = false;
};

// Exit statuses: the phone ended upgraded or repaired (and came back with the new version).
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitFlashedNotBack = 3;   // flashed; the phone was not back in time
inline constexpr int kExitFlashedOldVersion = 4;  // flashed; back, but reporting the old version
inline constexpr int kExitNoPhone = 5;

int runKitectl(const KitectlOptions& options);

}  // namespace brx::kite::cli
