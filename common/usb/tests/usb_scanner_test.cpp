/*
 * Tests UsbScanner and supportedPhoneCd on a temporary directory laid out like sysfs. Each device
 * gets idVendor, idProduct and busnum, one interface of class 02 and a second of a chosen class
 * that may hold a tty directory, plus a symlink under bus/usb/devices. The tests check which
 * devices count as phones, their device paths and location ids, that devices with unreadable or
 * missing files are dropped, and that a block device under class/block leads back to its USB
 * device.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/usb/cd_volumes.h"
#include "common/usb/usb_scanner.h"

namespace brx {
namespace {

namespace fs = std::filesystem;

// A small sysfs-shaped tree written by hand.
class SysfsTree : public ::testing::Test {
  protected:
    // Every test starts from an empty tree holding only the two directories the links are made in.
    void SetUp() override {
        char tmpl[] = "/tmp/brx-sysfs-XXXXXX";
        root = ::mkdtemp(tmpl);
        fs::create_directories(root / "bus/usb/devices");
        fs::create_directories(root / "class/block");
    }
    void TearDown() override { fs::remove_all(root); }

    // Each file gets a trailing newline, so the values are read as one text line.
    static void put(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text << "\n";
    }
    // A device with an interface of class `cls` that holds `tty` (none when empty).
    fs::path addDevice(const std::string& name, const std::string& vendor,
                       const std::string& product, const std::string& cls, const std::string& tty) {
        fs::path dev = root / "devices/usb1" / name;
        put(dev / "idVendor", vendor);
        put(dev / "idProduct", product);
        // The bus number is the name's part before the first '-': "1-2.3" gives 1 and "2-1" gives
        // 2.
        put(dev / "busnum", name.substr(0, name.find('-')));
        put(dev / (name + ":1.0/bInterfaceClass"), "02");
        put(dev / (name + ":1.1/bInterfaceClass"), cls);
        // An empty tty leaves the second interface without a tty directory, as for 1-5 below.
        if (!tty.empty()) fs::create_directories(dev / (name + ":1.1/tty") / tty);
        fs::create_directory_symlink(dev, root / "bus/usb/devices" / name);
        return dev;
    }

    fs::path root;
};

// Only 1-2.3 and 2-1 match: 1-4 has another vendor, 1-5 has no tty and 1-6 has another product.
// 2-1 still matches with its tty on a class 02 interface.
TEST_F(SysfsTree, MatchesVendorProductAndTty) {
    addDevice("1-2.3", "1209", "0007", "0a", "ttyACM0");
    addDevice("1-4", "abcd", "0007", "0a", "ttyACM1");  // foreign vendor
    addDevice("1-5", "1209", "0007", "0a", "");         // no tty
    addDevice("1-6", "1209", "0099", "0a", "ttyACM2");  // other product
    addDevice("2-1", "1209", "0007", "02", "ttyACM3");  // tty on the communication interface
    put(root / "devices/usb1/usb1/idVendor", "1d6b");   // a root hub, never a phone
    fs::create_directory_symlink(root / "devices/usb1/usb1", root / "bus/usb/devices/usb1");

    UsbScanner scanner(root.string(), "/simdev");
    auto phones = scanner.matchingPhones(UsbMatch{0x1209, {0x0007}});
    // Phones come in the order 1-2.3 then 2-1.
    ASSERT_EQ(phones.size(), 2u);
    EXPECT_EQ(phones[0].path, "/simdev/ttyACM0");
    // The bus number fills the top byte and each port a following nibble: bus 1, ports 2 and 3
    // give 0x01230000, and bus 2, port 1 gives 0x02100000.
    EXPECT_EQ(phones[0].locationId, 0x01230000u);
    EXPECT_EQ(phones[1].path, "/simdev/ttyACM3");
    EXPECT_EQ(phones[1].locationId, 0x02100000u);
    // The five added devices are listed. The root hub, which has only idVendor, is not among them.
    EXPECT_EQ(scanner.devices().size(), 5u);
}

TEST_F(SysfsTree, UnreadableDevicesAreSkipped) {
    // "zz" is no hex vendor id and there is no busnum, so the device is not listed.
    put(root / "devices/usb1/1-7/idVendor", "zz");
    put(root / "devices/usb1/1-7/idProduct", "0007");
    fs::create_directory_symlink(root / "devices/usb1/1-7", root / "bus/usb/devices/1-7");
    UsbScanner scanner(root.string(), "/dev");
    EXPECT_TRUE(scanner.devices().empty());
    UsbScanner missing("/nonexistent/sys", "/dev");
    EXPECT_TRUE(missing.matchingPhones(UsbMatch{0x1209, {7}}).empty());
}

// sr0 sits in a directory below the phone's interface, and class/block/sr0 links to it. The
// scanner walks up from there to the USB device.
TEST_F(SysfsTree, BlockDeviceFindsItsPhone) {
    fs::path dev = addDevice("1-2.3", "1209", "0007", "0a", "ttyACM0");
    fs::create_directories(dev / "1-2.3:1.2/host0/block/sr0");
    fs::create_directory_symlink(dev / "1-2.3:1.2/host0/block/sr0", root / "class/block/sr0");
    UsbScanner scanner(root.string(), "/dev");
    auto device = scanner.usbDeviceOfBlock("sr0");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->locationId, 0x01230000u);
    EXPECT_TRUE(supportedPhoneCd(scanner, "sr0", 0x1209, {0x0007}));
    // Both the vendor and the product id must match the phone for supportedPhoneCd to succeed.
    EXPECT_FALSE(supportedPhoneCd(scanner, "sr0", 0x04e8, {0x0007}));
    EXPECT_FALSE(supportedPhoneCd(scanner, "sr0", 0x1209, {0x0008}));
    EXPECT_FALSE(scanner.usbDeviceOfBlock("sr1"));
    // A name with a path component is refused instead of being resolved.
    EXPECT_FALSE(scanner.usbDeviceOfBlock("../sr0"));
}

}  // namespace
}  // namespace brx
