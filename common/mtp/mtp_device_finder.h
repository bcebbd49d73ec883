#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/mtp/mtp_transport.h"
#include "common/usb/usb_scanner.h"

namespace brx::mtp {

// A connected phone with an MTP interface.
struct MtpDeviceEntry {
    std::uint32_t locationId = 0;
    int vendorId = 0;
    int productId = 0;
    std::string name;  // "usb 1-2.1 interface 0" or the socket path
    // Opens the phone's MTP pipes; none with `error` set when it can't.
    std::function<std::unique_ptr<MtpTransport>(std::string& error)> open;
};

class MtpDeviceFinder {
  public:
    virtual ~MtpDeviceFinder() = default;
    // The phones connected now, in location order. `problem` says why the list is empty when the
    // bus can't be read at all.
    virtual std::vector<MtpDeviceEntry> connectedDevices(std::string& problem) = 0;
};

// phonesim's phones: devices of the simulated tree with an interface of class 06 whose socket
// <dev>/mtp/<name>.sock exists.
class SimMtpDeviceFinder final : public MtpDeviceFinder {
  public:
    explicit SimMtpDeviceFinder(UsbScanner scanner) : scanner_(std::move(scanner)) {}
    std::vector<MtpDeviceEntry> connectedDevices(std::string& problem) override;
    // Where phonesim puts the socket of a device ("1-2.1").
    static std::string socketPath(const std::string& devRoot, const std::string& sysfsName);

  private:
    UsbScanner scanner_;
};

// The simulator's finder for a simulated scanner, libusb's otherwise.
std::unique_ptr<MtpDeviceFinder> makeMtpDeviceFinder(const UsbScanner& scanner);

}  // namespace brx::mtp
