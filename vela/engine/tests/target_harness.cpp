/*
 * Runs a DownloadTarget on the master side of a raw pseudo-terminal in an async task and collects
 * its report only once.
 */
#include "vela/engine/tests/target_harness.h"

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "common/serial/tests/pty_pair.h"

namespace brx::test {

TargetHarness::TargetHarness(DownloadTarget::Options options, TargetFault fault) {
    int master = -1;
    openRawPty(master, slave_, slavePath_);
    target_ = std::make_unique<DownloadTarget>(master, std::move(options));
    target_->setFault(fault);
    result_ = std::async(std::launch::async, [t = target_.get()] { return t->serve(); });
}

// The target is stopped and its report collected before target_ is reset, so the serving thread
// never uses a destroyed target.
TargetHarness::~TargetHarness() {
    target_->stop();
    report();
    target_.reset();
    if (slave_ >= 0) ::close(slave_);
}

TargetReport TargetHarness::report(double seconds) {
    if (collected_) return report_;
    // If serve has not finished in time, the target is stopped, and get() then blocks until serve
    // returns.
    if (result_.wait_for(std::chrono::duration<double>(seconds)) != std::future_status::ready)
        target_->stop();
    report_ = result_.get();
    collected_ = true;
    return report_;
}

}  // namespace brx::test
