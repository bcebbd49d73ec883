#include "kite/core/progress_map.h"

#include <algorithm>

namespace brx::kite {
namespace {

struct Slice {
    double scale, offset;
};

// Rows: phases; columns: upgrade (download), upgrade (on disk), repair first, repair other.
// The switch into download mode sits between unpacking and flashing: in an upgrade it takes the
// last 4 points of the unpacking slice (whose progress is paced by time and jumps to its end
// anyway), in a further repair the point between unpacking and flashing; a repair device's first
// attempt never switches.
constexpr Slice kSlices[5][4] = {
    {{50, 0}, {50, 0}, {50, 0}, {25, 25}},  {{5, 50}, {20, 0}, {2, 50}, {1, 50}},
    {{16, 55}, {26, 20}, {5, 52}, {1, 51}}, {{25, 75}, {50, 50}, {43, 57}, {22, 53}},
    {{4, 71}, {4, 46}, {0, 57}, {1, 52}},
};

}  // namespace

ProgressColumn progressColumn(ProgressPhase phase, const ProgressRun& run) {
    if (run.upgrading)
        return run.webDownSkip ? ProgressColumn::UpgradeOnDisk : ProgressColumn::UpgradeDownload;
    if (!run.repairing) return ProgressColumn::None;
    // The web download of a repair only asks whether the phone is a repair device.
    const bool first = phase == ProgressPhase::WebDownload ? run.repairDevice
                                                           : run.repairDevice && !run.repairFail;
    return first ? ProgressColumn::RepairFirst : ProgressColumn::RepairOther;
}

double progressPercent(ProgressPhase phase, ProgressColumn column, double r) {
    if (column == ProgressColumn::None) return 0;
    if (!(r >= 0)) r = 0;  // NaN from a zero total, or a negative count
    r = std::min(r, 1.0);
    const auto& slice = kSlices[static_cast<int>(phase)][static_cast<int>(column) - 1];
    return slice.scale * r + slice.offset;
}

}  // namespace brx::kite
