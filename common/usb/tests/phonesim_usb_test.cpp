/*
 * Starts the phonesim process and drives the USB code against its simulated sysfs and device
 * trees, changing the simulator at run time through its control socket with plug, unplug, cd and
 * fault commands. The tests check that the scanner and detector find only the matching phone, that
 * the watch reports arrivals and removals through a manually pumped main thread, and that the
 * simulated disk service lists, unmounts and ejects CD volumes. They also check that serial faults
 * never hold an AT request long, and that an installer-mode phone shows its CD first and its modem
 * only after the eject.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/at/at_command.h"
#include "common/serial/serial_port.h"
#include "common/usb/cd_volumes.h"
#include "common/usb/disk_service.h"
#include "common/usb/location_id.h"
#include "common/usb/usb_detector.h"
#include "platform/child_process.h"
#include "platform/plist.h"
#include "tools/phonesim/phonesim_process.h"

namespace brx {
namespace {

const std::string kPhonesim = std::string(BRX_BUILD_DIR) + "/bin/phonesim";
// Only vendor 0x1209 with product 0x0007 is accepted; the "foreign" phone's vendor id differs, so
// it must not match.
const UsbMatch kMatch{0x1209, {0x0007}};

// One good phone, one from another maker, one without a modem port.
class PhonesimUsb : public ::testing::Test {
  protected:
    void SetUp() override {
        // One file per test: ctest runs the tests of this fixture side by side, and a shared
        // file would be rewritten under a simulator that is reading it.
        config = ::testing::TempDir() + "/phonesim-usb-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".json";
        // The good phone's port path "2.1" shows up below as location 0x01210000.
        std::ofstream(config) << R"({"phones": [
            {"id": "good", "portPath": "2.1", "model": "BRX-A100"},
            {"id": "foreign", "portPath": "2.2", "vendorId": "0x04e8"},
            {"id": "notty", "portPath": "2.3", "hasTty": false}]})";
        // ASSERT in SetUp keeps the test body from running against a simulator that never started.
        ASSERT_TRUE(sim.start(kPhonesim, {"--config", config}));
    }
    UsbScanner scanner() const { return UsbScanner(sim.sysfsRoot(), sim.devRoot()); }

    std::string config;
    PhonesimProcess sim;
};

TEST_F(PhonesimUsb, FindsExactlyTheSimulatedPhones) {
    auto phones = scanner().matchingPhones(kMatch);
    // One match only: the foreign phone has another vendor id and the notty phone no modem node.
    ASSERT_EQ(phones.size(), 1u);
    EXPECT_EQ(phones[0].path, sim.devRoot() + "/ttyACM0");
    EXPECT_EQ(phones[0].locationId, 0x01210000u);
    // The scanner's id, written as text, must equal the location the simulator itself reports for
    // its first phone.
    EXPECT_EQ(formatLocationId(phones[0].locationId), sim.info()["phones"][0]["location"]);
    // The callout path is a working modem.
    auto port = std::make_shared<SerialPort>();
    ASSERT_EQ(port->openByPath(phones[0].path.c_str()), 0);
    ATCommand at(port, 2.0);
    // A real AT exchange through the found path shows it is a live modem, not just a matching
    // name.
    ASSERT_EQ(at.request("ATZ"), 0);
    EXPECT_NE(at.copyAnswerString().find("OK"), std::string::npos);
    port->close();

    VirtualClock clock;
    ManualMainThread main(clock);
    UsbDetector detector(scanner(), kMatch, main);
    // Each entry pairs a path with its id as text, so 0x01210000 appears as "1210000".
    auto list = detector.checkConnDevice();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].second, "1210000");
}

// Records every reported path and id in order; detectedCalls counts batches, not devices.
struct Recorder : UsbDetectorDelegate {
    std::vector<std::pair<std::string, std::uint32_t>> arrived, removed;
    int detectedCalls = 0;
    void deviceDetected(const std::vector<std::string>& paths,
                        const std::vector<std::uint32_t>& ids) override {
        ++detectedCalls;
        for (size_t i = 0; i < paths.size(); ++i) arrived.emplace_back(paths[i], ids[i]);
    }
    void deviceRemoved(const std::vector<std::string>& paths,
                       const std::vector<std::uint32_t>& ids) override {
        for (size_t i = 0; i < paths.size(); ++i) removed.emplace_back(paths[i], ids[i]);
    }
};

TEST_F(PhonesimUsb, WatchReportsArrivalsAndRemovals) {
    VirtualClock clock;
    ManualMainThread main(clock);
    Recorder recorder;
    UsbDetector detector(scanner(), kMatch, main);
    detector.setDelegate(&recorder);
    ASSERT_TRUE(detector.addUSBNotifier());
    EXPECT_TRUE(detector.isUSBNotiferAdded());
    // runUntil pumps the manual main thread until the condition holds or 5 s pass, so the
    // detector's reports reach the recorder on this thread.
    ASSERT_TRUE(main.runUntil([&] { return !recorder.arrived.empty(); }, 5.0));
    ASSERT_EQ(recorder.arrived.size(), 1u);  // the phone already there
    EXPECT_EQ(recorder.arrived[0].second, 0x01210000u);

    // Port path "3" gives location 0x01300000, checked below.
    ASSERT_TRUE(sim.control(R"(add {"id": "late", "portPath": "3"})"));
    ASSERT_TRUE(main.runUntil([&] { return recorder.arrived.size() == 2; }, 5.0));
    EXPECT_EQ(recorder.arrived[1].second, 0x01300000u);
    EXPECT_EQ(recorder.arrived[1].first, sim.devRoot() + "/ttyACM3");

    ASSERT_TRUE(sim.control("unplug good"));
    ASSERT_TRUE(main.runUntil([&] { return !recorder.removed.empty(); }, 5.0));
    EXPECT_EQ(recorder.removed[0].second, 0x01210000u);

    // Foreign and tty-less phones come and go without a report.
    ASSERT_TRUE(sim.control("unplug foreign"));
    ASSERT_TRUE(sim.control("plug foreign"));
    ASSERT_TRUE(sim.control("unplug notty"));
    ASSERT_TRUE(sim.control("plug good"));
    // Of the four changes only plugging the good phone back may report; the extra half-second wait
    // would still catch a late report from the others.
    ASSERT_TRUE(main.runUntil([&] { return recorder.arrived.size() == 3; }, 5.0));
    main.runUntil([] { return false; }, 0.5);
    EXPECT_EQ(recorder.arrived.size(), 3u);
    EXPECT_EQ(recorder.removed.size(), 1u);

    detector.removeUSBNotifier();
    EXPECT_FALSE(detector.isUSBNotiferAdded());
    ASSERT_TRUE(sim.control("unplug good"));
    // After the watch is removed, an unplug must produce no removal within 0.4 s.
    main.runUntil([] { return false; }, 0.4);
    EXPECT_EQ(recorder.removed.size(), 1u);  // nothing after the watch stopped
}

TEST_F(PhonesimUsb, CdromVolumeFindsItsPhoneAndEjects) {
    auto disks = makeSimDiskService(sim.controlPath());
    // No CD exists before the cd command, so the list starts empty.
    EXPECT_TRUE(disks->volumes().empty());
    ASSERT_TRUE(sim.control("cd good show"));
    // The lookup goes by the path's last component, so the folders before it need not match the
    // real mount point.
    auto volume = bsdNameOfVolumeAtPath(*disks, "/media/user/BRX_CD_good");
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->blockName, "sr0");
    EXPECT_TRUE(std::filesystem::exists(volume->mountPoint + "/autorun.inf"));
    // The CD's disk resolves back to the good phone's USB location.
    EXPECT_EQ(locationIdOfVolume(*disks, scanner(), volume->mountPoint), 0x01210000u);
    EXPECT_TRUE(supportedPhoneCd(scanner(), "sr0", 0x1209, {0x0007}));
    EXPECT_EQ(locationIdOfVolume(*disks, scanner(), "/media/NO_SUCH_VOLUME"), 0u);
    EXPECT_FALSE(bsdNameOfVolumeAtPath(*disks, "/media/NO_SUCH_VOLUME"));

    EXPECT_EQ(disks->unmount("sr0", false), 0);
    EXPECT_FALSE(std::filesystem::exists(volume->mountPoint));
    // The repeated unmount must fail with kDiskNotMounted rather than a generic error, because the
    // eject after it still has to go ahead.
    EXPECT_EQ(disks->unmount("sr0", false), kDiskNotMounted);  // refused as udisks2 does
    EXPECT_EQ(disks->eject("sr0"), 0);
    EXPECT_TRUE(disks->volumes().empty());
    EXPECT_NE(disks->eject("sr0"), 0);  // nothing left to eject

    // A service whose simulator is gone answers with nothing, at once.
    auto orphan = makeSimDiskService("/nonexistent/control.sock");
    EXPECT_TRUE(orphan->volumes().empty());
    EXPECT_NE(orphan->unmount("sr0", true), 0);
}

TEST_F(PhonesimUsb, DiskAppearedHandlerSeesNewVolumes) {
    auto disks = makeSimDiskService(sim.controlPath());
    std::mutex lock;
    std::vector<std::string> seen;
    // The handler runs on the service's thread, so seen is guarded by lock.
    ASSERT_TRUE(disks->startWatching([&](const DiskVolume& v) {
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back(v.blockName);
    }));
    ASSERT_TRUE(sim.control("cd good show"));
    // Polls for up to about 3 s in 10 ms steps.
    for (int i = 0; i < 300; ++i) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!seen.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Joining the thread first means seen is no longer written while the checks read it; exactly
    // one report shows the disk was not repeated.
    disks->stopWatching();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "sr0");
}

TEST_F(PhonesimUsb, FaultsNeverHangTheCaller) {
    const std::string path = sim.devRoot() + "/ttyACM0";
    auto port = std::make_shared<SerialPort>();
    ASSERT_EQ(port->openByPath(path.c_str()), 0);
    // A 0.3 s answer timeout keeps each faulty reply short.
    ATCommand at(port, 0.3);
    struct Case {
        const char* fault;
        bool completes;
    } cases[] = {{"silent", false}, {"garbage", false}, {"stray", true}, {"split", true}};
    for (const auto& c : cases) {
        ASSERT_TRUE(sim.control(std::string("fault good ") + c.fault));
        ASSERT_EQ(at.request("AT+DEVCONINFO"), 0);
        auto start = std::chrono::steady_clock::now();
        std::string answer = at.copyAnswerString();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.fault;
        EXPECT_EQ(at::parse(answer, "AT+DEVCONINFO", "\n").has_value(), c.completes)
            << c.fault << ": " << answer;
        // A failed case may still send bytes after the timeout; reading them off keeps them out of
        // the next case's answer.
        if (!c.completes) {
            Bytes drain;
            port->receiveWithNewBuffer(drain, 0.2);  // whatever came late
        }
    }
    // The port vanishes half-way through an answer.
    ASSERT_TRUE(sim.control("fault good vanish"));
    ASSERT_EQ(at.request("AT+DEVCONINFO"), 0);
    // Even with 5 s allowed, the read must end within 3 s because the port disappears mid-answer.
    at.setBlockTimeout(5.0);
    auto start = std::chrono::steady_clock::now();
    std::string answer = at.copyAnswerString();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(answer.find("OK"), std::string::npos);
    // Waits up to 3 s for the port to stop reading, after which a new request fails with ENXIO.
    for (int i = 0; i < 300 && port->isEnableReading(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(at.request("ATZ"), ENXIO);
    port->close();
    // The vanished port also takes the phone off the scanner's list.
    EXPECT_TRUE(scanner().matchingPhones(kMatch).empty());
}

// A phone in installer mode: first only its CD-ROM with the bootstrap program, then, once the
// volume is ejected through the disk service, the modem.
TEST(PhonesimInstaller, VolumeComesFirstAndItsEjectBringsTheModem) {
    // The folder is cleared first so files left by an earlier run cannot satisfy the checks.
    const std::string dir = ::testing::TempDir() + "/phonesim-installer";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/phones.json") << R"({"phones": [{"id": "p", "portPath": "2.1",
        "model": "BRX-A100", "mode": "installer", "installerEjectDelayMs": 100}]})";
    PhonesimProcess sim;
    ASSERT_TRUE(sim.start(kPhonesim, {"--config", dir + "/phones.json"}));
    UsbScanner usb(sim.sysfsRoot(), sim.devRoot());
    auto disks = makeSimDiskService(sim.controlPath());

    // In installer mode only the CD exists, so nothing matches the modem product 0x0007.
    EXPECT_TRUE(usb.matchingPhones(kMatch).empty());  // no modem yet
    auto state = sim.phoneState("p");
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["state"], "installer");
    // The installer product id is 0009, which is why only {0x0009} makes supportedPhoneCd accept
    // the disk below.
    EXPECT_EQ((*state)["productId"], "0009");
    auto volume = bsdNameOfVolumeAtPath(*disks, "/media/user/BRX_CD_p");
    ASSERT_TRUE(volume);
    EXPECT_TRUE(supportedPhoneCd(usb, volume->blockName, 0x1209, {0x0009}));
    EXPECT_FALSE(supportedPhoneCd(usb, volume->blockName, 0x1209, {0x0007}));
    EXPECT_EQ(locationIdOfVolume(*disks, usb, volume->mountPoint), 0x01210000u);

    // The bootstrap bundle: its identifier, and a program that starts the agent for the phone.
    const std::string bundle = volume->mountPoint + "/Kite Bootstrap.app/Contents";
    auto info = readPlistFile(bundle + "/Info.plist");
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["CFBundleIdentifier"], "com.brellix.kite.bootstrap");
    const std::string agent = dir + "/agent.sh";
    // The script writes each argument it receives on its own line into args.
    std::ofstream(agent) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"" << dir
                         << "/args\"\n";
    std::filesystem::permissions(agent, std::filesystem::perms::owner_all);
    // Pointing BRX_WREN_PROGRAM at the script lets the test read the arguments the bootstrap
    // passes on.
    ASSERT_EQ(::setenv("BRX_WREN_PROGRAM", agent.c_str(), 1), 0);
    const int status = ChildProcess::run({bundle + "/Linux/KiteBootstrap"});
    ::unsetenv("BRX_WREN_PROGRAM");
    EXPECT_EQ(status, 0);
    std::ifstream argsFile(dir + "/args");
    std::string args((std::istreambuf_iterator<char>(argsFile)), {});
    // The mount point is compared in its canonical form.
    EXPECT_EQ(args, "CALLER:BOOTSTRAP\nMESSAGE:BRX-A100\nMESSAGE2:" +
                        std::filesystem::canonical(volume->mountPoint).string() +
                        "\nMESSAGE3:NO\nMESSAGE4:YES\n");

    // Eject as the agent does it: unmount the whole disk, then eject it.
    EXPECT_EQ(disks->unmount(volume->blockName, false), 0);
    EXPECT_EQ(disks->eject(volume->blockName), 0);
    EXPECT_TRUE(disks->volumes().empty());
    // The phone switches to normal mode after its configured 100 ms eject delay; the wait allows 5
    // s.
    state = sim.waitForState("p", "normal", 5);
    ASSERT_TRUE(state);
    auto phones = usb.matchingPhones(kMatch);
    ASSERT_EQ(phones.size(), 1u);
    EXPECT_EQ(phones[0].locationId, 0x01210000u);
    EXPECT_FALSE(std::filesystem::exists(volume->mountPoint));

    // Every new plug shows the installer again.
    ASSERT_TRUE(sim.control("unplug p"));
    ASSERT_TRUE(sim.control("plug p"));
    state = sim.phoneState("p");
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["state"], "installer");
    EXPECT_TRUE(usb.matchingPhones(kMatch).empty());
    EXPECT_EQ(disks->volumes().size(), 1u);
}

}  // namespace
}  // namespace brx
