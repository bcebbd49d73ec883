/*
 * Turns two kernel notification channels into one pollable descriptor each: a libudev netlink
 * monitor filtered to USB devices and tty nodes, and an inotify watch on a sysfs-like device
 * folder. A caller polls fd(), calls drain() once it is readable so the descriptor stops reporting
 * ready, then rescans. The two fallback intervals set how often it rescans without a signal. A
 * failed setup leaves fd at -1 instead of throwing.
 */
#include "common/usb/change_source.h"

#include <libudev.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "platform/file_util.h"
#include "platform/log.h"

namespace brx {

namespace {

class UdevChangeSource final : public ChangeSource {
  public:
    // Each early return leaves fd_ at -1, so a source whose context, monitor or receive step
    // failed reports itself as not started, while the destructor still releases whatever was
    // created.
    UdevChangeSource() {
        udev_ = udev_new();
        if (!udev_) return;
        monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
        if (!monitor_) return;
        udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device");
        udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr);
        if (udev_monitor_enable_receiving(monitor_) < 0) {
            logLine("udev monitor could not be enabled");
            return;
        }
        fd_ = udev_monitor_get_fd(monitor_);
    }
    ~UdevChangeSource() override {
        if (monitor_) udev_monitor_unref(monitor_);
        if (udev_) udev_unref(udev_);
    }
    int fd() const override { return fd_; }
    // Discards queued events until receive returns null; their contents are not used because the
    // watch rescans the whole tree.
    void drain() override {
        while (udev_device* d = udev_monitor_receive_device(monitor_)) udev_device_unref(d);
    }
    double fallbackInterval() const override { return 5.0; }

  private:
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    int fd_ = -1;
};

class FolderChangeSource final : public ChangeSource {
  public:
    explicit FolderChangeSource(const std::string& sysfsRoot) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) return;
        const std::string folder = joinPath(sysfsRoot, "bus/usb/devices");
        if (inotify_add_watch(fd_, folder.c_str(),
                              IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM) < 0) {
            // The folder may not exist yet: the periodic rescan still works.
            logf("inotify watch on %s failed", folder.c_str());
        }
    }
    ~FolderChangeSource() override {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const override { return fd_; }
    void drain() override {
        // The descriptor is non-blocking, so the loop ends with -1 once the queue is empty instead
        // of waiting for the next event.
        char buf[4096];
        while (::read(fd_, buf, sizeof buf) > 0) {
        }
    }
    double fallbackInterval() const override { return 0.25; }

  private:
    int fd_ = -1;
};

}  // namespace

std::unique_ptr<ChangeSource> makeUdevChangeSource() {
    return std::make_unique<UdevChangeSource>();
}

std::unique_ptr<ChangeSource> makeFolderChangeSource(const std::string& sysfsRoot) {
    return std::make_unique<FolderChangeSource>(sysfsRoot);
}

}  // namespace brx
