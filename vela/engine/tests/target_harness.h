#pragma once
#include <future>
#include <memory>
#include <string>

#include "vela/engine/target/download_target.h"

namespace brx::test {

// A pseudo-terminal whose master side is served by a DownloadTarget on a thread of its own; the
// code under test opens slavePath(). The harness keeps a slave descriptor open, so the target does
// not see the engine closing its side as a hang-up.
class TargetHarness {
  public:
    explicit TargetHarness(DownloadTarget::Options options, TargetFault fault = {});
    ~TargetHarness();
    const std::string& slavePath() const { return slavePath_; }
    // Waits for serve() to end (stopping it after `seconds`) and returns its report.
    TargetReport report(double seconds = 20.0);
    void stop() { target_->stop(); }

  private:
    std::unique_ptr<DownloadTarget> target_;
    std::future<TargetReport> result_;
    std::string slavePath_;
    int slave_ = -1;
    bool collected_ = false;
    TargetReport report_;
};

}  // namespace brx::test
