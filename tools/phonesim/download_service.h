#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "vela/engine/target/download_target.h"

namespace brx::phonesim {

// The download-mode side of one phone: a DownloadTarget serving the phone's port on a thread of
// its own, until a session ends (flash done, aborted, failed, the fault struck) or stop().
// The target gets a duplicate of the port's descriptor, so the pseudo-terminal itself stays with
// the phone; `ended` is called on the serving thread when serve() returns.
//
// After a failed flash the host may still have frames of it on the way (a window of data, its own
// error report). With `settleMs` > 0 the service first discards what arrives until the port has
// been quiet that long (2 s at most), so the next flash starts clean; a handshake lost that way is
// repeated by the host.
class DownloadService {
  public:
    DownloadService(int portFd, DownloadTarget::Options options, TargetFault fault,
                    std::function<void()> ended, int settleMs = 0);
    ~DownloadService();
    DownloadService(const DownloadService&) = delete;
    DownloadService& operator=(const DownloadService&) = delete;

    // False when the descriptor could not be duplicated (nothing is served then).
    bool running() const { return thread_.joinable(); }
    // serve() has returned.
    bool finished() const { return finished_; }
    // Lets a commit held by a "hold-commit" fault go ahead.
    void release() {
        if (target_) target_->release();
    }
    bool holdingCommit() const { return target_ && target_->holdingCommit(); }
    // Stops serving (if still at it), waits for the thread and returns what the session did.
    TargetReport stopAndTake();

  private:
    void settle(int fd, int quietMs);

    std::unique_ptr<DownloadTarget> target_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::atomic<bool> finished_{false};
    TargetReport report_;
};

}  // namespace brx::phonesim
