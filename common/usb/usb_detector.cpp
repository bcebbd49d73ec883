/*
 * Watches for matching phones coming and going. A background thread waits on a change source's
 * descriptor and an eventfd, rescans sysfs after each wake or timeout, and diffs the result
 * against the phones it last saw. Differences are posted to the main thread, removals before
 * arrivals. removeUSBNotifier, which the destructor also runs, wakes and joins the thread and
 * clears a shared flag so that reports still queued are dropped.
 */
#include "common/usb/usb_detector.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "common/usb/location_id.h"
#include "platform/log.h"

namespace brx {

UsbDetector::UsbDetector(UsbScanner scanner, UsbMatch match, MainThread& main,
                         ChangeSourceFactory factory)
    : scanner_(std::move(scanner)),
      match_(std::move(match)),
      main_(main),
      factory_(std::move(factory)) {
    if (!factory_) {
        const std::string root = scanner_.sysfsRoot();
        if (scanner_.isSimulated())
            factory_ = [root] { return makeFolderChangeSource(root); };
        else
            factory_ = [] { return makeUdevChangeSource(); };
    }
}

UsbDetector::~UsbDetector() {
    removeUSBNotifier();
}

bool UsbDetector::addUSBNotifier() {
    if (isUSBNotiferAdded()) return true;
    auto source = factory_();
    if (!source || source->fd() < 0) {
        logLine("IOServiceMatching returned NULL");
        return false;
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) return false;
    stop_ = false;
    alive_ = std::make_shared<std::atomic<bool>>(true);
    // Clearing the known list makes the first rescan report every phone already present as
    // detected; it runs on the calling thread, before the watch thread exists.
    known_.clear();
    rescan();  // the phones already there
    thread_ = std::thread(&UsbDetector::watchLoop, this, std::move(source));
    return true;
}

void UsbDetector::removeUSBNotifier() {
    if (!thread_.joinable()) return;
    stop_ = true;
    *alive_ = false;
    std::uint64_t one = 1;
    // An eventfd takes 8-byte writes; this one wakes the poll in watchLoop, and its stop_ check
    // then ends the loop before another rescan.
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
    ::close(wakeFd_);
    wakeFd_ = -1;
}

void UsbDetector::watchLoop(std::unique_ptr<ChangeSource> source) {
    // A fallback of 2.5 seconds gives a 2500 ms timeout, so sysfs is rescanned at least that often
    // even when no event arrives.
    const int timeoutMs = static_cast<int>(source->fallbackInterval() * 1000);
    while (!stop_) {
        struct pollfd fds[2] = {{source->fd(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        int r = ::poll(fds, 2, timeoutMs);
        if (stop_) break;
        if (r > 0 && (fds[0].revents & POLLIN)) source->drain();
        rescan();
    }
}

void UsbDetector::rescan() {
    auto now = scanner_.matchingPhones(match_);
    std::vector<std::string> addedPaths, removedPaths;
    std::vector<std::uint32_t> addedIds, removedIds;
    for (const auto& phone : now) {
        // Phones compare by path and location id only, so a phone whose tty path changed at the
        // same location is reported as removed and then added.
        if (std::find(known_.begin(), known_.end(), phone) == known_.end()) {
            addedPaths.push_back(phone.path);
            addedIds.push_back(phone.locationId);
        }
    }
    for (const auto& phone : known_) {
        if (std::find(now.begin(), now.end(), phone) == now.end()) {
            removedPaths.push_back(phone.path);
            removedIds.push_back(phone.locationId);
        }
    }
    known_ = std::move(now);
    if (addedPaths.empty() && removedPaths.empty()) return;
    // The post holds its own copy of the flag, so after a stop this report finds false and never
    // touches the delegate, even if a later start installs a new flag.
    auto alive = alive_;
    main_.post([this, alive, addedPaths, addedIds, removedPaths, removedIds] {
        if (!*alive || !delegate_) return;
        if (!removedPaths.empty()) delegate_->deviceRemoved(removedPaths, removedIds);
        if (!addedPaths.empty()) delegate_->deviceDetected(addedPaths, addedIds);
    });
}

std::vector<std::pair<std::string, std::string>> UsbDetector::checkConnDevice() const {
    std::vector<std::pair<std::string, std::string>> list;
    for (const auto& phone : connectedPhones())
        list.emplace_back(phone.path, formatLocationId(phone.locationId));
    return list;
}

}  // namespace brx
