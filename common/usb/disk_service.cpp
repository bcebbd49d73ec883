/*
 * Holds the shared DiskService parts: a mutex-guarded set of claimed block names, and a background
 * thread that polls volumes() and hands each block name missing from the previous pass to the
 * handler. stopWatching wakes that thread through a condition variable so it need not sleep out
 * its interval.
 */
#include "common/usb/disk_service.h"

#include <chrono>
#include <cstdlib>

#include "platform/file_util.h"

namespace brx {

DiskService::~DiskService() {
    stopWatching();
}

bool DiskService::claim(const std::string& blockName) {
    std::lock_guard<std::mutex> guard(claimLock_);
    // insert's second is false for a duplicate, so only the first claim of a name succeeds.
    return claimed_.insert(blockName).second;
}

void DiskService::unclaim(const std::string& blockName) {
    std::lock_guard<std::mutex> guard(claimLock_);
    claimed_.erase(blockName);
}

bool DiskService::isClaimed(const std::string& blockName) const {
    std::lock_guard<std::mutex> guard(claimLock_);
    return claimed_.count(blockName) > 0;
}

bool DiskService::startWatching(AppearedHandler handler) {
    // A second start while running is refused and the first handler stays in place.
    if (watcher_.joinable()) return false;
    handler_ = std::move(handler);
    stop_ = false;
    watcher_ = std::thread(&DiskService::watchLoop, this);
    return true;
}

void DiskService::stopWatching() {
    if (!watcher_.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(stopLock_);
        stop_ = true;
    }
    stopCv_.notify_all();
    watcher_.join();
}

void DiskService::watchLoop() {
    std::set<std::string> known;
    // known starts empty, so the first pass reports every volume already present.
    while (!stop_) {
        std::set<std::string> now;
        for (const auto& volume : volumes()) {
            now.insert(volume.blockName);
            if (!known.count(volume.blockName) && !stop_) handler_(volume);
        }
        // Replacing known with this pass means a disk that vanishes and comes back is reported
        // again.
        known = std::move(now);
        // stop_ is set under stopLock_ and checked by the predicate, so a stop requested just
        // before the wait is not missed.
        std::unique_lock<std::mutex> lock(stopLock_);
        stopCv_.wait_for(lock, std::chrono::duration<double>(pollInterval()),
                         [this] { return stop_.load(); });
    }
}

std::unique_ptr<DiskService> makeDiskService() {
    const char* root = std::getenv("BRX_SYSFS_ROOT");
    if (!root || !*root) return makeUdisks2DiskService();
    const char* control = std::getenv("BRX_PHONESIM_CONTROL");
    if (control && *control) return makeSimDiskService(control);
    return makeSimDiskService(joinPath(parentPath(root), "control.sock"));
}

}  // namespace brx
