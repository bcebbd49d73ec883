#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brx {

// A USB device as the sysfs tree shows it.
struct UsbDeviceInfo {
    std::string sysfsName;  // "1-2.3"
    std::string sysfsPath;  // its folder
    int vendorId = 0;
    int productId = 0;
    std::uint32_t locationId = 0;
};

// A matching phone: its modem's callout path (the "IOCalloutDevice") and its location id.
struct UsbPhone {
    std::string path;
    std::uint32_t locationId = 0;
    UsbDeviceInfo device;
    bool operator==(const UsbPhone& o) const {
        return path == o.path && locationId == o.locationId;
    }
};

// What a phone must look like to be ours.
struct UsbMatch {
    int vendorId = 0;
    std::vector<int> productIds;  // "Supported Device Modem PID"
};

// Reads a sysfs tree (the real /sys or the phone simulator's) and a device folder (/dev, or the
// simulator's folder of port links).
class UsbScanner {
  public:
    UsbScanner(std::string sysfsRoot, std::string devRoot);
    // From BRX_SYSFS_ROOT (default /sys) and BRX_DEV_ROOT (default /dev).
    static UsbScanner fromEnvironment();

    const std::string& sysfsRoot() const { return sysfsRoot_; }
    const std::string& devRoot() const { return devRoot_; }
    bool isSimulated() const { return sysfsRoot_ != "/sys"; }

    // Every USB device (not interfaces, not root hubs) whose ids and location can be read, in
    // name order.
    std::vector<UsbDeviceInfo> devices() const;
    // The devices that match and have a modem tty, in name order.
    std::vector<UsbPhone> matchingPhones(const UsbMatch& match) const;
    // The modem's callout path below a device: the tty of its CDC data interface (class 10), or
    // of its communication interface (class 2) where the driver puts it there.
    std::optional<std::string> calloutPath(const UsbDeviceInfo& device) const;
    // The USB device above a block device ("sr0"), or none.
    std::optional<UsbDeviceInfo> usbDeviceOfBlock(const std::string& blockName) const;
    // The device at a sysfs folder, or none when it isn't a readable USB device.
    std::optional<UsbDeviceInfo> readDevice(const std::string& folder) const;

  private:
    std::string sysfsRoot_;
    std::string devRoot_;
};

}  // namespace brx
