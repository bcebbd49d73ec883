/*
 * Finds the MTP interface in a USB configuration descriptor. matchMtpInterface walks every
 * interface and every alternate setting, and asks endpointsOf whether each has the three endpoints
 * MTP needs. It returns at once on the first still-image 6/1/1 setting. A vendor-class setting
 * named "MTP" is only remembered, and the first such one wins, so it is returned only when no
 * still-image setting turns up.
 */
#include "common/mtp/usb_descriptor_match.h"

namespace brx::mtp {

namespace {

constexpr std::uint8_t kClassStillImage = 6;
constexpr std::uint8_t kClassVendor = 0xFF;

// Takes the first endpoint of each kind in descriptor order. Any extra bulk or interrupt endpoints
// are ignored. The packet size keeps the low 11 bits of wMaxPacketSize, so 512 stays 512.
std::optional<MtpInterface> endpointsOf(const libusb_interface_descriptor& alt) {
    MtpInterface found;
    found.interfaceNumber = alt.bInterfaceNumber;
    found.altSetting = alt.bAlternateSetting;
    for (int e = 0; e < alt.bNumEndpoints && alt.endpoint; ++e) {
        const libusb_endpoint_descriptor& ep = alt.endpoint[e];
        const int type = ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
        const bool in = (ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
        if (type == LIBUSB_TRANSFER_TYPE_BULK && in && !found.bulkIn) {
            found.bulkIn = ep.bEndpointAddress;
            found.maxPacketIn = ep.wMaxPacketSize & 0x7FF;
        } else if (type == LIBUSB_TRANSFER_TYPE_BULK && !in && !found.bulkOut) {
            found.bulkOut = ep.bEndpointAddress;
            found.maxPacketOut = ep.wMaxPacketSize & 0x7FF;
        } else if (type == LIBUSB_TRANSFER_TYPE_INTERRUPT && in && !found.interruptIn) {
            found.interruptIn = ep.bEndpointAddress;
        }
    }
    // A setting lacking any of the three endpoints, or with a zero packet size, is rejected
    // outright. It is then never considered under either class.
    if (!found.bulkIn || !found.bulkOut || !found.interruptIn || !found.maxPacketIn ||
        !found.maxPacketOut)
        return std::nullopt;
    return found;
}

}  // namespace

std::optional<MtpInterface> matchMtpInterface(
    const libusb_config_descriptor& config,
    const std::function<std::string(std::uint8_t index)>& interfaceName) {
    std::optional<MtpInterface> vendor;
    // Null interface or altsetting arrays are treated as empty rather than read.
    for (int i = 0; i < config.bNumInterfaces && config.interface; ++i) {
        const libusb_interface& iface = config.interface[i];
        for (int a = 0; a < iface.num_altsetting && iface.altsetting; ++a) {
            const libusb_interface_descriptor& alt = iface.altsetting[a];
            auto eps = endpointsOf(alt);
            if (!eps) continue;
            if (alt.bInterfaceClass == kClassStillImage && alt.bInterfaceSubClass == 1 &&
                alt.bInterfaceProtocol == 1)
                return eps;
            // The name is read only for vendor-class settings that have a string index and when no
            // vendor match is held yet. This keeps descriptor reads to a minimum.
            if (alt.bInterfaceClass == kClassVendor && !vendor && alt.iInterface != 0 &&
                interfaceName && interfaceName(alt.iInterface) == "MTP") {
                eps->stillImageClass = false;
                vendor = eps;
            }
        }
    }
    return vendor;
}

}  // namespace brx::mtp
