// The USB watch as it runs on a real system (sysfs under /sys, libudev monitor) against a umockdev
// testbed that mirrors the phone simulator's devices, side by side with the folder watch that
// tests and the demonstration use over the simulator's own tree: both must report the same.
#include <gtest/gtest.h>
#include <libudev.h>
#include <poll.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/usb/cd_volumes.h"
#include "common/usb/change_source.h"
#include "common/usb/location_id.h"
#include "common/usb/usb_detector.h"
#include "platform/clock.h"
#include "testing/umockdev/testbed.h"
#include "tools/phonesim/phonesim_process.h"

namespace brx {
namespace {

const std::string kPhonesim = std::string(BRX_BUILD_DIR) + "/bin/phonesim";
// The ids the bundles are configured with: normal and download mode.
const UsbMatch kMatch{BRX_USB_VENDOR_ID, {BRX_USB_MODEM_PID, BRX_USB_REPAIR_MODEM_PID}};

#define REQUIRE_TESTBED()                                           \
    do {                                                            \
        if (auto why = umock::whyNoTestbed()) GTEST_SKIP() << *why; \
    } while (0)

// Each report as one line: "arrived ttyACM0@1210000 ...", "removed ...". Paths lose their
// device folder, which differs between the two watches (/dev and the simulator's folder).
struct Reports : UsbDetectorDelegate {
    std::vector<std::string> lines;
    static std::string line(const char* kind, const std::vector<std::string>& paths,
                            const std::vector<std::uint32_t>& ids) {
        std::string out = kind;
        for (size_t i = 0; i < paths.size(); ++i)
            out += " " + std::filesystem::path(paths[i]).filename().string() + "@" +
                   formatLocationId(ids[i]);
        return out;
    }
    void deviceDetected(const std::vector<std::string>& paths,
                        const std::vector<std::uint32_t>& ids) override {
        lines.push_back(line("arrived", paths, ids));
    }
    void deviceRemoved(const std::vector<std::string>& paths,
                       const std::vector<std::uint32_t>& ids) override {
        lines.push_back(line("removed", paths, ids));
    }
};

// A simulator command and the reports it must cause, in order.
struct Step {
    std::string command;
    std::vector<std::string> reports;
};

class UsbWatchParity : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_TESTBED();
        config = ::testing::TempDir() + "/umockdev-usb-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".json";
        std::ofstream(config) << R"({"phones": [
            {"id": "good", "portPath": "2.1", "modeChangeDelayMs": 400, "rebootDelayMs": 400},
            {"id": "foreign", "portPath": "2.2", "vendorId": "0x04e8"},
            {"id": "notty", "portPath": "2.3", "hasTty": false}]})";
        ASSERT_TRUE(sim.start(kPhonesim, {"--config", config}));
        bed = std::make_unique<umock::Testbed>();
        mirror = std::make_unique<umock::PhonesimMirror>(*bed, sim.sysfsRoot());
        std::string error;
        ASSERT_TRUE(mirror->sync(error)) << error;
    }

    // Runs the main thread until `reports` holds `count` lines; the real watch must not lean on
    // its 5 s rescan, so the wait is shorter.
    bool waitFor(Reports& reports, size_t count, double seconds = 3.0) {
        return main.runUntil([&] { return reports.lines.size() >= count; }, seconds);
    }

    std::string config;
    PhonesimProcess sim;
    std::unique_ptr<umock::Testbed> bed;
    std::unique_ptr<umock::PhonesimMirror> mirror;
    VirtualClock clock;
    ManualMainThread main{clock};
};

TEST_F(UsbWatchParity, BothWatchesReportTheSamePlugsUnplugsAndModeChanges) {
    const std::vector<Step> steps = {
        {"", {"arrived ttyACM0@1210000"}},  // the phone already there
        {R"(add {"id": "late", "portPath": "3"})", {"arrived ttyACM3@1300000"}},
        {"unplug good", {"removed ttyACM0@1210000"}},
        // Another maker's phone and one without a modem port are never reported.
        {"unplug foreign", {}},
        {"plug foreign", {}},
        {"unplug notty", {}},
        {"plug good", {"arrived ttyACM0@1210000"}},
        {"lock good", {}},
        {"unlock good", {}},
        // Download mode: off the bus, back with the download-mode product id.
        {"switch good", {"removed ttyACM0@1210000", "arrived ttyACM0@1210000"}},
        {"reboot good", {"removed ttyACM0@1210000", "arrived ttyACM0@1210000"}},
        {"unplug late", {"removed ttyACM3@1300000"}},
    };
    Reports folderReports, udevReports;
    UsbDetector folderWatch(UsbScanner(sim.sysfsRoot(), sim.devRoot()), kMatch, main);
    UsbDetector udevWatch(UsbScanner("/sys", "/dev"), kMatch, main);
    ASSERT_FALSE(udevWatch.scanner().isSimulated());  // the production watch, libudev and all
    folderWatch.setDelegate(&folderReports);
    udevWatch.setDelegate(&udevReports);
    ASSERT_TRUE(folderWatch.addUSBNotifier());
    ASSERT_TRUE(udevWatch.addUSBNotifier());

    size_t expected = 0;
    std::string error;
    for (const auto& step : steps) {
        SCOPED_TRACE("step: " + (step.command.empty() ? std::string("start") : step.command));
        if (!step.command.empty()) {
            ASSERT_TRUE(sim.control(step.command));
        }
        ASSERT_TRUE(mirror->sync(error)) << error;
        for (const auto& report : step.reports) {
            ++expected;
            ASSERT_TRUE(waitFor(folderReports, expected)) << "folder watch: no " << report;
            EXPECT_EQ(folderReports.lines.back(), report);
            // The tree may have moved on (a phone coming back); the mirror follows it.
            ASSERT_TRUE(mirror->sync(error)) << error;
            ASSERT_TRUE(waitFor(udevReports, expected)) << "udev watch: no " << report;
            EXPECT_EQ(udevReports.lines.back(), report);
        }
    }
    // Nothing beyond the expected reports, from either watch.
    main.runUntil([] { return false; }, 0.6);
    EXPECT_EQ(folderReports.lines.size(), expected);
    EXPECT_EQ(udevReports.lines, folderReports.lines);
    using Listing = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(udevWatch.checkConnDevice(), (Listing{{"/dev/ttyACM0", "1210000"}}));
}

// The phone's CD-ROM on the real system: the block device below the phone's mass-storage
// interface leads to the phone (its location, and whether its ids are supported); the same
// block name on a phone that shows no volume, or after the volume went, leads nowhere.
TEST_F(UsbWatchParity, CdromBlockDeviceLeadsToItsPhone) {
    const UsbScanner real("/sys", "/dev");
    std::string error;
    EXPECT_FALSE(real.usbDeviceOfBlock("sr0"));
    ASSERT_TRUE(sim.control("cd good show"));
    ASSERT_TRUE(mirror->sync(error)) << error;
    auto device = real.usbDeviceOfBlock("sr0");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->locationId, 0x01210000u);
    EXPECT_EQ(device->sysfsName, "1-2.1");
    EXPECT_TRUE(supportedPhoneCd(real, "sr0", BRX_USB_VENDOR_ID, {BRX_USB_CD_PID}));
    EXPECT_FALSE(supportedPhoneCd(real, "sr0", BRX_USB_VENDOR_ID, {BRX_USB_REPAIR_MODEM_PID}));
    EXPECT_FALSE(real.usbDeviceOfBlock("../sr0"));
    ASSERT_TRUE(sim.control("cd good remove"));
    ASSERT_TRUE(mirror->sync(error)) << error;
    EXPECT_FALSE(real.usbDeviceOfBlock("sr0"));
}

// The monitor wakes the watch for USB devices and ttys only, and stays quiet otherwise.
TEST(UdevChangeSource, WakesForUsbDevicesAndTtysOnly) {
    REQUIRE_TESTBED();
    umock::Testbed bed;
    auto source = makeUdevChangeSource();
    ASSERT_GE(source->fd(), 0);
    // A wake comes at once; the quiet cases get a short look.
    auto woke = [&](bool expected) {
        struct pollfd p = {source->fd(), POLLIN, 0};
        const bool readable = ::poll(&p, 1, expected ? 2000 : 250) > 0;
        if (readable) source->drain();
        return readable;
    };
    struct Case {
        const char* records;
        const char* removePath;
        bool wakes;
    };
    const Case cases[] = {
        {"P: /devices/usb1/1-4\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=1209\n\n",
         "/sys/devices/usb1/1-4", true},
        {"P: /devices/virtual/tty/ttyX9\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/ttyX9\n\n",
         "/sys/devices/virtual/tty/ttyX9", true},
        {"P: /devices/platform/kbd/input/input9\nE: SUBSYSTEM=input\n\n",
         "/sys/devices/platform/kbd/input/input9", false},
    };
    std::string error;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.removePath);
        ASSERT_TRUE(bed.add(c.records, error)) << error;
        EXPECT_EQ(woke(c.wakes), c.wakes);
        bed.remove(c.removePath);
        EXPECT_EQ(woke(c.wakes), c.wakes);
    }
}

}  // namespace
}  // namespace brx
