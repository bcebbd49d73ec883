/*
 * Connects MTP to libusb. LibusbContext owns one libusb context, shared by the finder and by every
 * transport opened through it. UsbMtpDeviceFinder lists the bus, matches each device's
 * configuration with matchMtpInterface, and returns entries whose open closure keeps the context
 * and a device reference alive. UsbTransport::open claims the interface. The transport then moves
 * containers over bulk out and bulk in, polls the interrupt pipe, and sends class requests on the
 * control pipe. cancelRequest records a transaction id under cancelMutex_, and readTransfer checks
 * it before each read slice, so a cancel from another thread ends a waiting read.
 */
#include "common/mtp/usb_transport.h"

#include <algorithm>
#include <cstring>

#include "common/mtp/mtp_codes.h"
#include "common/usb/location_id.h"
#include "platform/log.h"

namespace brx::mtp {

namespace {

// Bulk-in transfers: a multiple of every packet size (64, 512, 1024).
constexpr int kReadSize = 64 * 1024;
// Reads wait in slices so that a cancel from the watchdog is noticed.
constexpr unsigned kReadSliceMs = 250;
// Each bulk-out chunk may wait up to 30 s; each control request up to 2 s.
constexpr unsigned kWriteTimeoutMs = 30000;
constexpr unsigned kControlTimeoutMs = 2000;
// Class requests to the interface, host to device and device to host.
constexpr std::uint8_t kRequestOut = 0x21;
constexpr std::uint8_t kRequestIn = 0xA1;

// Codes not listed here, timeouts and stalls included, all become kMtpErrIo.
MtpStatus fromLibusb(int rc) {
    switch (rc) {
        case LIBUSB_SUCCESS:
            return kMtpOk;
        case LIBUSB_ERROR_NO_DEVICE:
            return kMtpErrDeviceGone;
        case LIBUSB_ERROR_BUSY:
            return kMtpErrBusy;
        case LIBUSB_ERROR_NOT_FOUND:
            return kMtpErrNotFound;
        default:
            return kMtpErrIo;
    }
}

// Holds its own libusb reference so the device outlives libusb_free_device_list. It is
// non-copyable so each ref is paired with exactly one unref.
struct DeviceRef {
    libusb_device* device;
    explicit DeviceRef(libusb_device* d) : device(libusb_ref_device(d)) {}
    ~DeviceRef() { libusb_unref_device(device); }
    DeviceRef(const DeviceRef&) = delete;
    DeviceRef& operator=(const DeviceRef&) = delete;
};

// Opens the device only long enough to read one string descriptor. Any failure yields an empty
// string, which can never equal "MTP". One byte of buf is held back so the text stays
// zero-terminated.
std::string interfaceString(libusb_device* device, std::uint8_t index) {
    libusb_device_handle* handle = nullptr;
    if (libusb_open(device, &handle) != 0) return {};
    unsigned char buf[128] = {};
    const int n = libusb_get_string_descriptor_ascii(handle, index, buf, sizeof buf - 1);
    libusb_close(handle);
    return n > 0 ? std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n)) : "";
}

}  // namespace

// Returned as a shared_ptr so libusb_exit runs only when the finder's entries and all transports
// have let go.
std::shared_ptr<LibusbContext> LibusbContext::create(std::string& error) {
    libusb_context* ctx = nullptr;
    const int rc = libusb_init(&ctx);
    if (rc != 0) {
        error = std::string("libusb unavailable: ") + libusb_error_name(rc);
        return nullptr;
    }
    return std::shared_ptr<LibusbContext>(new LibusbContext(ctx));
}

LibusbContext::~LibusbContext() {
    libusb_exit(ctx_);
}

// Builds "bus-port.port…" and hands it to locationIdFromDeviceName. For example, bus 2 with ports
// 1 and 4 gives "2-1.4". A depth of 0 or less (a root hub, or an error) gives none.
std::optional<std::uint32_t> usbLocationId(libusb_device* device) {
    std::uint8_t ports[8] = {};
    const int depth = libusb_get_port_numbers(device, ports, sizeof ports);
    if (depth <= 0) return std::nullopt;  // a root hub
    std::string name = std::to_string(libusb_get_bus_number(device)) + "-";
    for (int i = 0; i < depth; ++i) name += (i ? "." : "") + std::to_string(ports[i]);
    return locationIdFromDeviceName(name);
}

// `problem` is set only when libusb can't start or can't list devices. Any device that fails a
// later step is skipped without a message.
std::vector<MtpDeviceEntry> UsbMtpDeviceFinder::connectedDevices(std::string& problem) {
    std::vector<MtpDeviceEntry> found;
    auto context = LibusbContext::create(problem);
    if (!context) return found;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context->get(), &list);
    if (count < 0) {
        problem =
            std::string("cannot list USB devices: ") + libusb_error_name(static_cast<int>(count));
        return found;
    }
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* device = list[i];
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(device, &desc) != 0) continue;
        if (desc.bDeviceClass == LIBUSB_CLASS_HUB) continue;
        const auto location = usbLocationId(device);
        if (!location) continue;
        // Tries the active configuration first and falls back to configuration 0 when that can't
        // be read.
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(device, &config) != 0 &&
            libusb_get_config_descriptor(device, 0, &config) != 0)
            continue;
        auto iface = matchMtpInterface(
            *config, [device](std::uint8_t index) { return interfaceString(device, index); });
        // Freed right after matching, since MtpInterface holds copied values and no pointers into
        // the descriptor.
        libusb_free_config_descriptor(config);
        if (!iface) continue;
        MtpDeviceEntry e;
        e.locationId = *location;
        e.vendorId = desc.idVendor;
        e.productId = desc.idProduct;
        e.name = "usb " + formatLocationId(*location) + " interface " +
                 std::to_string(iface->interfaceNumber);
        // The reference must be taken before the list is freed with unref below. Otherwise the
        // device could be released before open runs.
        auto ref = std::make_shared<DeviceRef>(device);
        e.open = [context, ref, iface = *iface,
                  name = e.name](std::string& error) -> std::unique_ptr<MtpTransport> {
            return UsbTransport::open(context, ref->device, iface, name, error);
        };
        found.push_back(std::move(e));
    }
    libusb_free_device_list(list, 1);
    // Sorting by location gives a stable order whatever order libusb lists the bus in.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.locationId < b.locationId; });
    return found;
}

std::unique_ptr<UsbTransport> UsbTransport::open(std::shared_ptr<LibusbContext> context,
                                                 libusb_device* device, const MtpInterface& iface,
                                                 std::string name, std::string& error) {
    libusb_device_handle* handle = nullptr;
    int rc = libusb_open(device, &handle);
    if (rc != 0) {
        error = name + ": cannot open: " + libusb_error_name(rc);
        return nullptr;
    }
    libusb_set_auto_detach_kernel_driver(handle, 1);
    rc = libusb_claim_interface(handle, iface.interfaceNumber);
    // The alternate setting is selected only when it isn't 0.
    if (rc == 0 && iface.altSetting != 0)
        rc = libusb_set_interface_alt_setting(handle, iface.interfaceNumber, iface.altSetting);
    if (rc != 0) {
        error = name + ": cannot claim the interface: " + libusb_error_name(rc) +
                (rc == LIBUSB_ERROR_BUSY ? " (another program holds it)" : "");
        // The handle is closed on any claim failure. No interface was claimed, so there is nothing
        // to release.
        libusb_close(handle);
        return nullptr;
    }
    return std::unique_ptr<UsbTransport>(
        new UsbTransport(std::move(context), handle, iface, std::move(name)));
}

UsbTransport::UsbTransport(std::shared_ptr<LibusbContext> context, libusb_device_handle* handle,
                           const MtpInterface& iface, std::string name)
    : context_(std::move(context)), handle_(handle), iface_(iface), name_(std::move(name)) {}

UsbTransport::~UsbTransport() {
    libusb_release_interface(handle_, iface_.interfaceNumber);
    libusb_close(handle_);
}

// Sends in chunks of at most 1 MiB so the length fits an int. bytesInTransfer_ adds up across
// calls until endOfTransfer, so the zero-length-packet test covers a container written in pieces.
// For example, 12 header bytes plus 1012 data bytes make 1024, which is a multiple of 512, so an
// empty packet follows.
MtpStatus UsbTransport::write(const std::uint8_t* data, size_t size, bool endOfTransfer) {
    size_t done = 0;
    while (done < size) {
        int sent = 0;
        const int n = static_cast<int>(std::min<size_t>(size - done, 1u << 20));
        const int rc =
            libusb_bulk_transfer(handle_, iface_.bulkOut, const_cast<std::uint8_t*>(data + done), n,
                                 &sent, kWriteTimeoutMs);
        if (rc != 0) {
            logf("MTP %s: bulk out: %s", name_.c_str(), libusb_error_name(rc));
            // Resetting on failure makes the next container count from zero.
            bytesInTransfer_ = 0;
            return fromLibusb(rc);
        }
        done += static_cast<size_t>(sent);
    }
    bytesInTransfer_ += size;
    if (endOfTransfer) {
        // A container that fills its last packet needs a zero-length packet to end it.
        if (bytesInTransfer_ > 0 && bytesInTransfer_ % iface_.maxPacketOut == 0) {
            int sent = 0;
            // The result of the zero-length packet is not checked.
            libusb_bulk_transfer(handle_, iface_.bulkOut, nullptr, 0, &sent, kWriteTimeoutMs);
        }
        bytesInTransfer_ = 0;
    }
    return kMtpOk;
}

// One bulk read of up to 64 KiB, waited for in 250 ms slices. A slice that times out with no data
// loops back and checks for a cancel first. A matching cancel is cleared, so only one read reports
// it; a cancel for another id is left in place.
MtpStatus UsbTransport::readTransfer(Bytes& into, bool& ended, std::uint32_t transactionId) {
    into.resize(kReadSize);
    for (;;) {
        {
            std::lock_guard lock(cancelMutex_);
            if (cancelled_ == transactionId) {
                cancelled_.reset();
                into.clear();
                return kMtpErrCancelled;
            }
        }
        int got = 0;
        const int rc = libusb_bulk_transfer(handle_, iface_.bulkIn, into.data(), kReadSize, &got,
                                            kReadSliceMs);
        if (rc == LIBUSB_ERROR_TIMEOUT && got == 0) continue;
        // A stall clears the halt on bulk-in, then still returns the error below.
        if (rc == LIBUSB_ERROR_PIPE) libusb_clear_halt(handle_, iface_.bulkIn);
        if (rc != 0 && rc != LIBUSB_ERROR_TIMEOUT) {
            logf("MTP %s: bulk in: %s", name_.c_str(), libusb_error_name(rc));
            into.clear();
            return fromLibusb(rc);
        }
        // A slice that timed out after some data arrived returns that data, with ended left false.
        into.resize(static_cast<size_t>(got));
        // A transfer cut by the time slice hasn't ended; a short one has.
        ended = rc == 0 && got < kReadSize;
        return kMtpOk;
    }
}

// Waits only 1 ms, so it barely blocks. It returns false on timeout, on error, or when nothing
// arrived, and reads at most 64 bytes.
bool UsbTransport::pollEvent(Bytes& container) {
    std::uint8_t buf[64];
    int got = 0;
    const int rc = libusb_interrupt_transfer(handle_, iface_.interruptIn, buf, sizeof buf, &got, 1);
    if ((rc != 0 && rc != LIBUSB_ERROR_TIMEOUT) || got <= 0) return false;
    container.assign(buf, buf + got);
    return true;
}

// The transaction id fills bytes 2 to 5, low byte first: 0x12345678 is sent as 78 56 34 12.
// cancelled_ is set even when the control transfer fails, so a waiting read still stops.
MtpStatus UsbTransport::cancelRequest(std::uint32_t transactionId) {
    std::uint8_t data[6] = {0x01, 0x40};
    for (int i = 0; i < 4; ++i) data[2 + i] = static_cast<std::uint8_t>(transactionId >> (8 * i));
    const int rc = libusb_control_transfer(handle_, kRequestOut, kRequestCancel, 0,
                                           static_cast<std::uint16_t>(iface_.interfaceNumber), data,
                                           sizeof data, kControlTimeoutMs);
    {
        std::lock_guard lock(cancelMutex_);
        cancelled_ = transactionId;
    }
    return rc < 0 ? fromLibusb(rc) : kMtpOk;
}

// Needs at least 4 bytes back. The code is read from bytes 2 and 3, low byte first: 01 20 gives
// 0x2001. On any failure `code` is left unchanged.
MtpStatus UsbTransport::deviceStatus(std::uint16_t& code) {
    std::uint8_t data[32] = {};
    const int rc = libusb_control_transfer(handle_, kRequestIn, kRequestGetDeviceStatus, 0,
                                           static_cast<std::uint16_t>(iface_.interfaceNumber), data,
                                           sizeof data, kControlTimeoutMs);
    if (rc < 0) return fromLibusb(rc);
    if (rc < 4) return kMtpErrProtocol;
    code = static_cast<std::uint16_t>(data[2] | (data[3] << 8));
    return kMtpOk;
}

}  // namespace brx::mtp
