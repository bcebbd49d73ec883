#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// umockdev's C API; the testbed fakes /sys, /dev and uevents for this process once the preload
// library is loaded.
typedef struct _UMockdevTestbed UMockdevTestbed;

namespace brx::umock {

inline constexpr const char* kPreloadLibrary = "libumockdev-preload.so.0";

bool builtWithSanitizer();
bool preloadLoaded();
// Why a testbed can't work in this process, or none when it can.
std::optional<std::string> whyNoTestbed();

// One umockdev testbed: devices are added from udevadm-style records ("P:", "E:", "A:" lines,
// sysfs paths without the /sys prefix) and announced with uevents.
class Testbed {
  public:
    Testbed();
    ~Testbed();
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    UMockdevTestbed* get() const { return bed_; }
    // Adds the devices and sends an "add" uevent for each; the error text when refused.
    bool add(const std::string& records, std::string& error);
    void uevent(const std::string& sysPath, const char* action);
    // Sends "remove" for the device and removes its folder with everything below it.
    void remove(const std::string& sysPath);

  private:
    UMockdevTestbed* bed_ = nullptr;
};

// Copies the USB devices of a phone simulator's sysfs tree into a testbed: each device with its
// interfaces, the modem's tty and the CD-ROM's block device, with the uevents that the kernel and
// udev send on plug and unplug. A device whose folder changed is unplugged and plugged again.
class PhonesimMirror {
  public:
    // With `usbfs`, each bus gets its root hub and each device its usbfs device file and the
    // binary descriptors that a USB library reads.
    PhonesimMirror(Testbed& bed, std::string simSysfsRoot, bool usbfs = false)
        : bed_(bed), simSysfs_(std::move(simSysfsRoot)), usbfs_(usbfs) {}
    // Makes the testbed show what the simulator's tree shows now; false when a device was refused.
    bool sync(std::string& error);

    struct UsbfsDevice {
        std::string devnode;                                    // "/dev/bus/usb/001/002"
        std::uint8_t bulkOut = 0, bulkIn = 0, interruptIn = 0;  // the MTP interface's
    };
    // The usbfs side of a mirrored device ("1-2"), none when it isn't there.
    std::optional<UsbfsDevice> usbfsDevice(const std::string& name) const;

  private:
    struct Mirrored {
        std::string sysPath;                // "/sys/devices/usb1/1-2.1"
        std::string records;                // what was added
        std::vector<std::string> children;  // interfaces, ttys and block devices, parents first
        UsbfsDevice usbfs;
    };
    std::string usbfsRecords(const std::string& folder, int bus, int num, Mirrored& m);
    void unplug(const Mirrored& device);

    Testbed& bed_;
    std::string simSysfs_;
    bool usbfs_;
    std::set<int> hubs_;
    std::map<std::string, Mirrored> present_;
};

}  // namespace brx::umock
