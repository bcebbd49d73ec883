#pragma once
#include <memory>
#include <optional>
#include <string>

#include "common/settings/configuration.h"

namespace brx {

// Finds a phone's serial port by its USB location id ("%X") in normal or download (repair) mode.
class PortLocator {
  public:
    virtual ~PortLocator() = default;
    virtual std::optional<std::string> findBsdPathForDevice(const std::string& locationId,
                                                            bool repairMode) = 0;
};

// Whether the ids belong to the phone maker's modem in the wanted mode: the vendor id and one of
// "Supported Device Modem PID" (normal) or "Supported Device Repair Modem PID" (repair).
bool isSupportedUSBModem(const Configuration& config, int vendorId, int productId, bool repairMode);

// The USB layer's sysfs tree (BRX_SYSFS_ROOT / BRX_DEV_ROOT, read at every lookup): the tty below
// the matching device's interface of class 10, subclass 0, protocol 0, alternate setting 0. The
// ids come from `config` (the device plugin's own Info.plist).
std::shared_ptr<PortLocator> makeUsbPortLocator(Configuration config);

}  // namespace brx
