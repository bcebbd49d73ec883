/*
 * Turns two clock instants into whole elapsed seconds for the reports.
 */
#include "kite/core/phase_times.h"

#include <cmath>
#include <limits>

namespace brx::kite {

std::int32_t PhaseTimes::seconds(double start, double end) {
    if (start == 0) return 0;
    const double rounded = std::round(end - start);
    // Also catches NaN. For example, 100.0 to 112.6 gives 13.
    if (!(rounded >= 0)) return 0;
    if (rounded > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(rounded);
}

}  // namespace brx::kite
