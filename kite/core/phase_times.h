#pragma once
#include <atomic>
#include <cstdint>

#include "platform/clock.h"

namespace brx::kite {

// The three timed phases of a report: the web download, the upload to the phone and the whole
// installation. Instants are seconds since 1970 from the injected clock.
class PhaseTimes {
  public:
    explicit PhaseTimes(Clock& clock) : clock_(clock) {}
    double getTimeInterval() const { return clock_.now(); }

    // Started on the main thread, ended on plugin threads, read for a report on either.
    void startTimeintervalForWebDownload() { webStart_ = getTimeInterval(); }
    void startTimeintervalForUploadDownload() { uploadStart_ = getTimeInterval(); }
    void startTimeintervalForTotalDownload() { totalStart_ = getTimeInterval(); }
    void endTimeintervalForWebDownload() { webEnd_ = getTimeInterval(); }
    void endTimeintervalForUploadDownload() { uploadEnd_ = getTimeInterval(); }
    void endTimeintervalForTotalDownload() { totalEnd_ = getTimeInterval(); }

    // Whole seconds, rounded; 0 when the phase never started or the difference is negative.
    std::int32_t webDownloadSeconds() const { return seconds(webStart_, webEnd_); }
    std::int32_t uploadSeconds() const { return seconds(uploadStart_, uploadEnd_); }
    std::int32_t totalSeconds() const { return seconds(totalStart_, totalEnd_); }

    static std::int32_t seconds(double start, double end);

  private:
    Clock& clock_;
    std::atomic<double> webStart_{0}, webEnd_{0}, uploadStart_{0}, uploadEnd_{0}, totalStart_{0},
        totalEnd_{0};
};

}  // namespace brx::kite
