#pragma once

namespace brx::kite {

// The four phases of an installation share one progress bar; each phase owns a slice of it that
// depends on the kind of run.
enum class ProgressPhase { WebDownload, Decryption, Unpacking, Flashing, ModeChange };
enum class ProgressColumn {
    None,             // no upgrade or repair runs: the bar stays at 0
    UpgradeDownload,  // an upgrade that downloads its firmware now
    UpgradeOnDisk,    // an upgrade whose firmware was already on disk
    RepairFirst,      // the first repair attempt of a repair device
    RepairOther,      // any other repair
};

struct ProgressRun {
    bool upgrading = false;
    bool repairing = false;
    bool webDownSkip = false;
    bool repairDevice = false;  // the run device is a repair device
    bool repairFail = false;    // ... whose earlier repair failed
};

ProgressColumn progressColumn(ProgressPhase phase, const ProgressRun& run);
// Percent of the whole bar for a phase's fraction `r` (clamped to 0..1).
double progressPercent(ProgressPhase phase, ProgressColumn column, double r);

}  // namespace brx::kite
