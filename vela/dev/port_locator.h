#pragma once
#include <memory>
#include <optional>
#include <string>

namespace brx {

// Finds a phone's serial port by its USB location id ("%X") in normal or download (repair) mode.
class PortLocator {
  public:
    virtual ~PortLocator() = default;
    virtual std::optional<std::string> findBsdPathForDevice(const std::string& locationId,
                                                            bool repairMode) = 0;
};

// Whether the ids belong to the phone maker's modem in the wanted mode.
bool isSupportedUSBModem(int vendorId, int productId, bool repairMode);

// The USB layer's sysfs tree (BRX_SYSFS_ROOT / BRX_DEV_ROOT, read at every lookup): the tty below
// the matching device's interface of class 10, subclass 0, protocol 0, alternate setting 0.
std::shared_ptr<PortLocator> makeUsbPortLocator();

}  // namespace brx
