/*
 * Finds the tty of a phone's modem data interface by walking a sysfs-style tree. UsbPortLocator
 * scans the devices afresh on each lookup and keeps those whose formatted location id matches and
 * whose ids pass isSupportedUSBModem for the wanted mode. It then checks the device's interface
 * folders for class 10 with zero subclass, protocol and alternate setting, and returns the first
 * usable tty name joined to the device root. The configuration is moved into the locator when it
 * is made.
 */
#include "vela/dev/port_locator.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/settings/configuration.h"
#include "common/usb/location_id.h"
#include "common/usb/usb_scanner.h"
#include "platform/file_util.h"
#include "platform/log.h"

namespace brx {

namespace fs = std::filesystem;

namespace {

// A hexadecimal sysfs attribute; `absent` when the file does not exist (the simulator's tree
// writes only the class).
int hexAttribute(const fs::path& file, int absent) {
    // The stream skips leading whitespace and stops at the next, so " 0" reads as 0 and "0a" as
    // 10; unparseable text gives -1, which never equals a wanted value.
    std::ifstream in(file);
    if (!in) return absent;
    std::string text;
    in >> text;
    try {
        return std::stoi(text, nullptr, 16);
    } catch (...) {
        return -1;
    }
}

class UsbPortLocator final : public PortLocator {
  public:
    explicit UsbPortLocator(Configuration config) : config_(std::move(config)) {}

    std::optional<std::string> findBsdPathForDevice(const std::string& locationId,
                                                    bool repairMode) override {
        const UsbScanner scanner = UsbScanner::fromEnvironment();
        for (const auto& device : scanner.devices()) {
            logf("%x, %x, %s", device.vendorId, device.productId,
                 formatLocationId(device.locationId).c_str());
            // Ids are compared as formatted text, so the caller's id must be in the same format
            // that formatLocationId produces.
            if (formatLocationId(device.locationId) != locationId) continue;
            if (!isSupportedUSBModem(config_, device.vendorId, device.productId, repairMode))
                continue;
            // The first matching device with a usable tty wins; a match without one lets the scan
            // go on to the next device.
            if (auto path = dataInterfaceTty(scanner, device)) return path;
        }
        return std::nullopt;
    }

  private:
    Configuration config_;

    static std::optional<std::string> dataInterfaceTty(const UsbScanner& scanner,
                                                       const UsbDeviceInfo& device) {
        const fs::path folder(device.sysfsPath);
        // The prefix with ':' keeps only this device's interface folders, so a child device such
        // as "1-2.1" is not taken for an interface of "1-2"; sorting makes the choice repeatable
        // when several interfaces qualify.
        for (const auto& name : sortedFolderEntries(folder.string())) {
            if (name.rfind(device.sysfsName + ":", 0) != 0) continue;
            const fs::path intf = folder / name;
            // A missing class file gives -1 and skips the interface, while missing subclass,
            // protocol or alternate-setting files default to 0 and pass.
            if (hexAttribute(intf / "bInterfaceClass", -1) != 10 ||
                hexAttribute(intf / "bInterfaceSubClass", 0) != 0 ||
                hexAttribute(intf / "bInterfaceProtocol", 0) != 0 ||
                hexAttribute(intf / "bAlternateSetting", 0) != 0)
                continue;
            for (const auto& tty : sortedFolderEntries((intf / "tty").string()))
                if (isSafeFileName(tty)) return joinPath(scanner.devRoot(), tty);
        }
        return std::nullopt;
    }
};

}  // namespace

bool isSupportedUSBModem(const Configuration& config, int vendorId, int productId,
                         bool repairMode) {
    // Repair mode picks the repair PID list; in both modes the vendor id must equal the one
    // configured vendor id.
    const auto& ids =
        repairMode ? config.supportedDeviceRepairModemPids : config.supportedDeviceModemPids;
    return vendorId == config.usbVendorId &&
           std::find(ids.begin(), ids.end(), productId) != ids.end();
}

std::shared_ptr<PortLocator> makeUsbPortLocator(Configuration config) {
    return std::make_shared<UsbPortLocator>(std::move(config));
}

}  // namespace brx
