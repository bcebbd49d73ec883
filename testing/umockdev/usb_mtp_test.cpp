// The libusb MTP transport as it runs with a real phone: libusb finds the phone through udev and
// sysfs, opens its usbfs device file and moves every container in URBs. umockdev fakes the
// device; the URBs on the MTP pipes go to the phone simulator's MTP responder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "common/mtp/mtp_codes.h"
#include "common/mtp/mtp_device_finder.h"
#include "common/mtp/mtp_ext_records.h"
#include "common/mtp/mtp_session.h"
#include "common/mtp/profile_cipher.h"
#include "common/mtp/usb_transport.h"
#include "common/registry/wren_device_manager.h"
#include "platform/file_util.h"
#include "platform/plist.h"
#include "testing/umockdev/testbed.h"
#include "testing/umockdev/usbfs_phone.h"
#include "tools/phonesim/phonesim_process.h"

namespace brx {
namespace {

namespace fs = std::filesystem;
using namespace brx::mtp;
using nlohmann::json;

const std::string kPhonesim = std::string(BRX_BUILD_DIR) + "/bin/phonesim";
// The phone sits on port 2 of bus 1.
constexpr std::uint32_t kLocation = 0x01200000;

class UsbMtpUnderUmockdev : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto why = umock::whyNoTestbed()) GTEST_SKIP() << *why;
        char tmpl[] = "/tmp/brx-umtp-XXXXXX";
        base = ::mkdtemp(tmpl);
        const std::string file = base + "/phones.json";
        std::ofstream(file) << json{{"phones",
                                     {{{"id", "phone1"},
                                       {"portPath", "2"},
                                       {"batteryLevel", 41},
                                       {"batteryVoltage", 3777}}}}}
                                   .dump();
        ASSERT_TRUE(sim.start(kPhonesim, {"--config", file, "--root", base + "/sim"}));
        bed = std::make_unique<umock::Testbed>();
        mirror = std::make_unique<umock::PhonesimMirror>(*bed, sim.sysfsRoot(), true);
        std::string error;
        ASSERT_TRUE(mirror->sync(error)) << error;
        auto device = mirror->usbfsDevice("1-2");
        ASSERT_TRUE(device);
        ASSERT_NE(device->bulkIn, 0);
        phone = std::make_unique<umock::UsbfsPhone>(
            *bed, device->devnode, SimMtpDeviceFinder::socketPath(sim.devRoot(), "1-2"),
            umock::MtpPipes{device->bulkOut, device->bulkIn, device->interruptIn, 512});
        ASSERT_TRUE(phone->attach(error)) << error;
    }
    void TearDown() override {
        session.reset();
        phone.reset();
        sim.stop();
        if (!base.empty()) fs::remove_all(base);
    }
    // The phone as libusb finds it, with an open session.
    void connect() {
        UsbMtpDeviceFinder finder;
        std::string problem;
        auto found = finder.connectedDevices(problem);
        ASSERT_EQ(found.size(), 1u) << problem;
        EXPECT_EQ(found[0].locationId, kLocation);
        EXPECT_EQ(found[0].vendorId, BRX_USB_VENDOR_ID);
        EXPECT_EQ(found[0].name, "usb 1200000 interface 3");
        std::string error;
        auto transport = found[0].open(error);
        ASSERT_TRUE(transport) << error;
        session = std::make_unique<MtpSession>(std::move(transport), clock);
        ASSERT_EQ(session->openSession(), kMtpOk) << ::testing::PrintToString(phone->problems());
    }
    std::string storage() const { return base + "/sim/phones/phone1/storage/Phone"; }
    json mtpState() { return (*sim.phoneState("phone1"))["mtp"]; }

    std::string base;
    PhonesimProcess sim;
    std::unique_ptr<umock::Testbed> bed;
    std::unique_ptr<umock::PhonesimMirror> mirror;
    std::unique_ptr<umock::UsbfsPhone> phone;
    VirtualClock clock;
    std::unique_ptr<MtpSession> session;
};

TEST_F(UsbMtpUnderUmockdev, SessionStorageFileAndVendorTransactionGoThroughUsbfs) {
    connect();
    MtpDeviceInfo info;
    ASSERT_EQ(session->getDeviceInfo(info), kMtpOk);
    EXPECT_EQ(info.model, "HALVARD-BRX-A100");
    EXPECT_EQ(info.vendorExtensionDesc, "mtp.example: 1.0; halvard.example: 2.0;");
    std::vector<std::uint32_t> ids;
    ASSERT_EQ(session->getStorageIds(ids), kMtpOk);
    ASSERT_FALSE(ids.empty());
    MtpStorageInfo card;
    ASSERT_EQ(session->getStorageInfo(ids[0], card), kMtpOk);
    EXPECT_EQ(card.description, "Phone");
    EXPECT_GT(card.maxCapacity, 0u);

    // A file from the phone's storage, byte for byte.
    auto find = [&](std::uint32_t parent, const std::string& name) -> std::optional<std::uint32_t> {
        std::vector<std::uint32_t> handles;
        if (session->getObjectHandles(ids[0], parent, handles) != kMtpOk) return std::nullopt;
        for (auto h : handles) {
            MtpObjectInfo object;
            if (session->getObjectInfo(h, object) == kMtpOk && object.filename == name) return h;
        }
        return std::nullopt;
    };
    auto documents = find(kRootParent, "Documents");
    ASSERT_TRUE(documents);
    auto pdf = find(*documents, "notes.pdf");
    ASSERT_TRUE(pdf);
    BytesSink sink;
    ASSERT_EQ(session->getObject(*pdf, sink), kMtpOk);
    EXPECT_EQ(sink.bytes, readFile(storage() + "/Documents/notes.pdf"));

    // The maker's vendor operations: a modem line, then its answer.
    MTPExtControlInfo line;
    line.messageID = kMsgModemLine;
    line.messageString = "AT+BATGETLEVEL?";
    const Bytes data = line.data();
    ASSERT_EQ(session->transact(kOpVendorExtControl, {2}, &data, nullptr), kMtpOk);
    BytesSink answer;
    ASSERT_EQ(session->transact(kOpVendorModemAnswer, {}, nullptr, &answer), kMtpOk);
    EXPECT_EQ(toString(answer.bytes), "\r\nBATGETLEVEL=41 VOLT=3777\r\n\r\nOK\r\n");

    // All of it went through the device file, and nothing libusb asked was left unanswered.
    EXPECT_GT(phone->urbsSubmitted(), 20);
    EXPECT_EQ(phone->unknownIoctls(), std::vector<unsigned long>{});
}

// Containers that end on a packet boundary need a zero-length packet; one that fills a whole
// bulk-in read is followed by an empty read. Each size goes to the phone and comes back.
TEST_F(UsbMtpUnderUmockdev, ObjectsEndingOnPacketAndReadBoundariesRoundTrip) {
    connect();
    constexpr size_t kHeader = 12;
    const size_t sizes[] = {
        1, 500, 2048 - kHeader, 65536 - kHeader, 65536 - kHeader + 1, 2 * 65536 - kHeader, 300000};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        Bytes bytes(size);
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + size);
        MtpObjectInfo info;
        info.filename = "blob-" + std::to_string(size) + ".bin";
        std::uint32_t handle = 0;
        ASSERT_EQ(session->sendObject(0x10001, kRootParent, info, bytes, handle), kMtpOk);
        EXPECT_EQ(readFile(storage() + "/" + info.filename), bytes);
        BytesSink back;
        ASSERT_EQ(session->getObject(handle, back), kMtpOk);
        EXPECT_EQ(back.bytes, bytes);
    }
}

// Wren's vendor transaction on a phone that never answers: its watchdog cancels it at the time-out
// through the class request on the control pipe, libusb discards the pending read, and the
// session goes on.
TEST_F(UsbMtpUnderUmockdev, HungVendorTransactionIsCancelledByItsWatchdog) {
    ::setenv("HOME", base.c_str(), 1);
    const Configuration config = Configuration::fromInfoPlist(
        readPlistFile(std::string(BRX_STAGE_DIR) + "/VELADEV.bundle/Contents/Info.plist")
            .value_or(json::object()));
    WrenGlobalSettings settings(config, Folders{base, joinPath(base, kAppSupportFolderName), base},
                                json::object());
    ManualMainThread main(clock);
    wren::DeviceManager manager(settings, nullptr, UsbScanner(sim.sysfsRoot(), sim.devRoot()),
                                main);
    manager.setMtpDeviceFinder(std::make_unique<UsbMtpDeviceFinder>());
    ASSERT_TRUE(manager.openMTPDevice("1200000"));
    ASSERT_TRUE(sim.control("mtp phone1 hang 0x9503"));
    auto request =
        std::async(std::launch::async, [&] { return manager.showProfile(kProfileFolderName); });
    ASSERT_TRUE(sim.waitForPhoneState(
        "phone1", [](const json& s) { return !s["mtp"].value("hungTransaction", "").empty(); }));
    clock.advance(9.5);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(mtpState().value("cancels", -1), 0);  // not yet
    EXPECT_EQ(phone->classRequests(kRequestCancel), 0);
    clock.advance(0.5);
    EXPECT_FALSE(request.get());
    EXPECT_EQ(phone->classRequests(kRequestCancel), 1);
    EXPECT_GE(phone->classRequests(kRequestGetDeviceStatus), 1);
    EXPECT_GE(phone->urbsDiscarded(), 1);  // the read that waited for the answer
    EXPECT_EQ(mtpState().value("cancels", 0), 1);
    EXPECT_EQ(mtpState().value("hungTransaction", "?"), "");
    EXPECT_TRUE(manager.showProfile(kProfileFolderName));
}

}  // namespace
}  // namespace brx
