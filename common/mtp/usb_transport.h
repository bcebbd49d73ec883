#pragma once
#include <libusb.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/mtp/mtp_device_finder.h"
#include "common/mtp/mtp_transport.h"
#include "common/mtp/usb_descriptor_match.h"

namespace brx::mtp {

// One libusb context, shared by the finder and the transports it opens.
class LibusbContext {
  public:
    // None with `error` set when libusb can't start (no USB on this machine).
    static std::shared_ptr<LibusbContext> create(std::string& error);
    ~LibusbContext();
    libusb_context* get() const { return ctx_; }

  private:
    explicit LibusbContext(libusb_context* ctx) : ctx_(ctx) {}
    libusb_context* ctx_;
};

// The MTP interface of a real phone over libusb-1.0: bulk out, bulk in, interrupt in and the
// still-image class requests on the control pipe.
class UsbTransport final : public MtpTransport {
  public:
    // Opens the device and claims the interface (detaching a kernel driver while claimed).
    static std::unique_ptr<UsbTransport> open(std::shared_ptr<LibusbContext> context,
                                              libusb_device* device, const MtpInterface& iface,
                                              std::string name, std::string& error);
    ~UsbTransport() override;

    std::string describe() const override { return name_; }
    MtpStatus write(const std::uint8_t* data, size_t size, bool endOfTransfer) override;
    MtpStatus readTransfer(Bytes& into, bool& ended, std::uint32_t transactionId) override;
    bool pollEvent(Bytes& container) override;
    MtpStatus cancelRequest(std::uint32_t transactionId) override;
    MtpStatus deviceStatus(std::uint16_t& code) override;

  private:
    UsbTransport(std::shared_ptr<LibusbContext> context, libusb_device_handle* handle,
                 const MtpInterface& iface, std::string name);

    std::shared_ptr<LibusbContext> context_;
    libusb_device_handle* handle_;
    MtpInterface iface_;
    std::string name_;
    std::uint64_t bytesInTransfer_ = 0;
    std::mutex cancelMutex_;
    std::optional<std::uint32_t> cancelled_;
};

// The phones on the real bus with an MTP interface, found through libusb.
class UsbMtpDeviceFinder final : public MtpDeviceFinder {
  public:
    std::vector<MtpDeviceEntry> connectedDevices(std::string& problem) override;
};

// The location id of a libusb device (bus and port path), none when it can't be written.
std::optional<std::uint32_t> usbLocationId(libusb_device* device);

}  // namespace brx::mtp
