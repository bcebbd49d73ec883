/*
 * Runs one DownloadTarget on a thread of its own over a duplicate of a phone's port descriptor,
 * and can first drain leftover input. The thread stores the session report and sets finished_
 * before calling `ended`. stopAndTake, which the destructor also runs, raises stop_, stops the
 * target, joins the thread and destroys the target, so report_ is read only after the join.
 */
#include "tools/phonesim/download_service.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace brx::phonesim {

DownloadService::DownloadService(int portFd, DownloadTarget::Options options, TargetFault fault,
                                 std::function<void()> ended, int settleMs) {
    // If the duplicate fails, neither the target nor the thread exists, so running() is false.
    const int fd = ::fcntl(portFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return;
    target_ = std::make_unique<DownloadTarget>(fd, std::move(options));
    target_->setFault(fault);
    thread_ = std::thread([this, fd, settleMs, ended = std::move(ended)] {
        if (settleMs > 0) settle(fd, settleMs);
        if (stop_)
            report_.outcome = TargetReport::Outcome::Stopped;
        else
            report_ = target_->serve();
        finished_ = true;
        if (ended) ended();
    });
}

DownloadService::~DownloadService() {
    stopAndTake();
}

void DownloadService::settle(int fd, int quietMs) {
    constexpr int kSliceMs = 20;  // short, so stop() is noticed
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int quietLeft = quietMs;
    while (!stop_ && quietLeft > 0 && std::chrono::steady_clock::now() < deadline) {
        struct pollfd p = {fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, kSliceMs);
        // A poll error ends settling early, and serving starts.
        if (ready < 0) return;
        if (ready == 0) {
            // Each silent 20 ms slice counts toward the quiet, so settleMs 100 needs five silent
            // slices in a row.
            quietLeft -= kSliceMs;
            continue;
        }
        char buf[4096];
        if (::read(fd, buf, sizeof buf) <= 0) return;
        quietLeft = quietMs;  // something came: the quiet starts again
    }
}

TargetReport DownloadService::stopAndTake() {
    stop_ = true;
    if (target_) target_->stop();
    if (thread_.joinable()) thread_.join();
    target_.reset();  // closes the duplicate
    return report_;
}

}  // namespace brx::phonesim
