// Which USB interface is MTP, and discovery on this machine's real bus.
#include <gtest/gtest.h>

#include <vector>

#include "common/mtp/usb_transport.h"

namespace brx::mtp {
namespace {

libusb_endpoint_descriptor endpoint(std::uint8_t address, std::uint8_t type, std::uint16_t size) {
    libusb_endpoint_descriptor e{};
    e.bLength = LIBUSB_DT_ENDPOINT_SIZE;
    e.bDescriptorType = LIBUSB_DT_ENDPOINT;
    e.bEndpointAddress = address;
    e.bmAttributes = type;
    e.wMaxPacketSize = size;
    return e;
}

// One interface (one alternate setting) of a synthetic configuration.
struct Iface {
    std::uint8_t number, alt, cls, sub, proto, name;
    std::vector<libusb_endpoint_descriptor> endpoints;
};

struct Config {
    explicit Config(std::vector<Iface> list) : ifaces(std::move(list)) {
        for (auto& i : ifaces) {
            libusb_interface_descriptor d{};
            d.bInterfaceNumber = i.number;
            d.bAlternateSetting = i.alt;
            d.bInterfaceClass = i.cls;
            d.bInterfaceSubClass = i.sub;
            d.bInterfaceProtocol = i.proto;
            d.iInterface = i.name;
            d.bNumEndpoints = static_cast<std::uint8_t>(i.endpoints.size());
            d.endpoint = i.endpoints.data();
            alts.push_back(d);
        }
        for (auto& a : alts) interfaces.push_back(libusb_interface{&a, 1});
        config.bNumInterfaces = static_cast<std::uint8_t>(interfaces.size());
        config.interface = interfaces.data();
    }
    std::vector<Iface> ifaces;
    std::vector<libusb_interface_descriptor> alts;
    std::vector<libusb_interface> interfaces;
    libusb_config_descriptor config{};
};

const auto kBulk = LIBUSB_TRANSFER_TYPE_BULK;
const auto kIntr = LIBUSB_TRANSFER_TYPE_INTERRUPT;

TEST(MtpUsbMatch, PicksTheMtpInterfaceOfAConfiguration) {
    const std::vector<libusb_endpoint_descriptor> three = {
        endpoint(0x81, kBulk, 512), endpoint(0x02, kBulk, 512), endpoint(0x83, kIntr, 28)};
    const std::vector<libusb_endpoint_descriptor> noInterrupt = {endpoint(0x81, kBulk, 512),
                                                                 endpoint(0x02, kBulk, 512)};
    struct Case {
        const char* name;
        std::vector<Iface> ifaces;
        int expected;  // interface number, -1 for none
        bool stillImage;
    };
    const std::vector<Case> cases = {
        {"still-image interface", {{0, 0, 6, 1, 1, 0, three}}, 0, true},
        {"modem and CD-ROM first, MTP third",
         {{0, 0, 2, 2, 1, 0, {endpoint(0x85, kIntr, 16)}},
          {1, 0, 10, 0, 0, 0, noInterrupt},
          {2, 0, 8, 6, 80, 0, noInterrupt},
          {3, 0, 6, 1, 1, 0, three}},
         3,
         true},
        {"vendor class named MTP", {{1, 0, 0xFF, 0xFF, 0, 4, three}}, 1, false},
        {"vendor class with another name", {{1, 0, 0xFF, 0x42, 1, 5, three}}, -1, false},
        {"still image without an interrupt endpoint", {{0, 0, 6, 1, 1, 0, noInterrupt}}, -1, false},
        {"mass storage only", {{0, 0, 8, 6, 80, 0, noInterrupt}}, -1, false},
        {"still image preferred over the vendor one",
         {{0, 0, 0xFF, 0xFF, 0, 4, three}, {1, 0, 6, 1, 1, 0, three}},
         1,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Config config(c.ifaces);
        auto names = [](std::uint8_t index) {
            return index == 4 ? std::string("MTP") : std::string("ADB Interface");
        };
        auto found = matchMtpInterface(config.config, names);
        if (c.expected < 0) {
            EXPECT_FALSE(found);
            continue;
        }
        ASSERT_TRUE(found);
        EXPECT_EQ(found->interfaceNumber, c.expected);
        EXPECT_EQ(found->stillImageClass, c.stillImage);
        EXPECT_EQ(found->bulkIn, 0x81);
        EXPECT_EQ(found->bulkOut, 0x02);
        EXPECT_EQ(found->interruptIn, 0x83);
        EXPECT_EQ(found->maxPacketOut, 512);
    }
}

// The real bus of this machine, through libusb: whatever is plugged in, every phone found has a
// location and a way to open it; with none, the finder says why or returns an empty list.
TEST(MtpUsbDiscovery, ListsThePhonesOnThisMachine) {
    UsbMtpDeviceFinder finder;
    std::string problem;
    const auto phones = finder.connectedDevices(problem);
    for (const auto& p : phones) {
        EXPECT_NE(p.locationId, 0u) << p.name;
        EXPECT_TRUE(static_cast<bool>(p.open)) << p.name;
    }
    if (phones.empty())
        std::printf("no MTP phone on this machine%s%s\n", problem.empty() ? "" : ": ",
                    problem.c_str());
    if (!problem.empty()) {
        EXPECT_TRUE(phones.empty());
    }
}

}  // namespace
}  // namespace brx::mtp
