#pragma once
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace brx {

// A disk the system knows about, with its mounted volume when it has one.
struct DiskVolume {
    std::string blockName;   // "sr0"
    std::string devicePath;  // "/dev/sr0"
    std::string mountPoint;  // empty when not mounted
    std::string volumeName;  // the volume's label (the mount folder's name when it has none)
};

// unmount's status for a file system that is not mounted (udisks2 refuses with
// "org.freedesktop.UDisks2.Error.NotMounted"); the drive can still be ejected.
constexpr int kDiskNotMounted = EALREADY;
constexpr const char* kUdisksNotMounted = "org.freedesktop.UDisks2.Error.NotMounted";

// The disk arbitration seam: volumes, unmount, eject, claims and a disk-appeared callback.
// Results are 0 or a non-zero status of the service that refused.
class DiskService {
  public:
    using AppearedHandler = std::function<void(const DiskVolume&)>;

    virtual ~DiskService();
    virtual std::vector<DiskVolume> volumes() = 0;
    virtual int unmount(const std::string& blockName, bool force) = 0;
    virtual int eject(const std::string& blockName) = 0;

    // A claimed disk is left alone by the disk-appeared handlers of this process.
    bool claim(const std::string& blockName);
    void unclaim(const std::string& blockName);
    bool isClaimed(const std::string& blockName) const;

    // Calls `handler` on a thread of the service for every disk that appears after the call
    // (disks present at the start are reported too, as on the original platform's first pass).
    bool startWatching(AppearedHandler handler);
    void stopWatching();

  protected:
    virtual double pollInterval() const { return 0.25; }

  private:
    void watchLoop();

    mutable std::mutex claimLock_;
    std::set<std::string> claimed_;
    AppearedHandler handler_;
    std::thread watcher_;
    std::atomic<bool> stop_{false};
    std::mutex stopLock_;
    std::condition_variable stopCv_;
};

// The simulator's disks, through phonesim's control socket.
std::unique_ptr<DiskService> makeSimDiskService(const std::string& controlSocketPath);
// udisks2 on the system bus (or on DBUS_SYSTEM_BUS_ADDRESS when set).
std::unique_ptr<DiskService> makeUdisks2DiskService();
// The simulator's service when BRX_SYSFS_ROOT is set (its control socket is "control.sock" beside
// the tree, or BRX_PHONESIM_CONTROL), else udisks2.
std::unique_ptr<DiskService> makeDiskService();

}  // namespace brx
