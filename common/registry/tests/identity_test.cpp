/*
 * Integration tests that run the phonesim simulator in a fresh temporary folder and drive Wren's
 * and Kite's device managers against it. The Wren tests cover the AT identity read, its retry
 * rounds, and CD location, claim and eject. The Kite tests check that a supported phone's CD-ROM
 * is recorded and ejected, that a refused unmount keeps the volume, and that nothing happens with
 * auto-eject off. Kite's disk handler runs on its own, so those tests poll in real time.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/registry/kite_device_manager.h"
#include "common/registry/wren_device_manager.h"
#include "platform/file_util.h"
#include "platform/plist.h"
#include "tools/phonesim/phonesim_process.h"

namespace brx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kPhonesim = std::string(BRX_BUILD_DIR) + "/bin/phonesim";

class PhoneRegistry : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp fills in the X's, so each test gets its own folder, which TearDown removes.
        char tmpl[] = "/tmp/brx-identity-XXXXXX";
        base = ::mkdtemp(tmpl);
        folders = Folders{base, joinPath(base, kAppSupportFolderName), base};
        // The simulator is given a 15-digit IMEI and the model "BRX-Z9"; callout is the first
        // phone's port path.
        ASSERT_TRUE(sim.start(kPhonesim, {"--imei", "356789012345678", "--model", "BRX-Z9"}));
        callout = sim.info()["phones"][0]["callout"];
    }
    void TearDown() override { fs::remove_all(base); }

    // Reads the simulator's sysfs and device trees instead of the system's.
    UsbScanner scanner() const { return UsbScanner(sim.sysfsRoot(), sim.devRoot()); }
    std::unique_ptr<wren::DeviceManager> wren(std::unique_ptr<DiskService> disks = nullptr) {
        auto m =
            std::make_unique<wren::DeviceManager>(wrenSettings, std::move(disks), scanner(), main);
        // Each manager starts with a 0.3 s answer time-out; tests that change it set it back.
        m->setAnswerTimeout(0.3);
        return m;
    }

    std::string base;
    Folders folders;
    // Falls back to an empty object when the staged plist does not read.
    Configuration config = Configuration::fromInfoPlist(
        readPlistFile(std::string(BRX_STAGE_DIR) + "/VELADEV.bundle/Contents/Info.plist")
            .value_or(nlohmann::json::object()));  // the USB ids the build configured
    // Built with empty folders; tests that need the temporary folders reassign the settings.
    WrenGlobalSettings wrenSettings{config, Folders{}, nlohmann::json::object()};
    VirtualClock clock;
    // The main thread is run by hand on the virtual clock.
    ManualMainThread main{clock};
    PhonesimProcess sim;
    std::string callout;
};

TEST_F(PhoneRegistry, WrenReadsTheIdentityOverAt) {
    wrenSettings = WrenGlobalSettings(config, folders, nlohmann::json::object());
    auto registry = wren();
    ASSERT_EQ(registry->openPortWithPath(callout), 0);
    auto props = registry->checkDeviceInfo();
    registry->closePort();
    ASSERT_TRUE(props);
    EXPECT_EQ(props->at("MN"), "BRX-Z9");
    // The given 15-digit IMEI comes back as 14 digits.
    EXPECT_EQ(props->at("IMEI"), "35678901234567");
    // When the simulator reports no "hidVersion" the default is the value itself, so only the
    // non-empty check below binds.
    EXPECT_EQ(props->at("HIDVER"),
              sim.info()["phones"][0].value("hidVersion", props->at("HIDVER")));
    EXPECT_FALSE(props->at("HIDVER").empty());
    EXPECT_FALSE(props->at("PRD").empty());
    // The port is free again.
    ASSERT_EQ(registry->openPortWithPath(callout), 0);
    registry->closePort();
    // A missing device path returns errno ENOENT.
    EXPECT_EQ(registry->openPortWithPath("/nonexistent/ttyACM9"), ENOENT);
}

TEST_F(PhoneRegistry, PhonesThatWontTellGiveNoIdentity) {
    auto registry = wren();
    // Locked: ATZ works, the identity is refused.
    ASSERT_TRUE(sim.control("lock phone1"));
    ASSERT_EQ(registry->openPortWithPath(callout), 0);
    EXPECT_FALSE(registry->checkDeviceInfo());
    registry->closePort();
    ASSERT_TRUE(sim.control("unlock phone1"));

    // Never an OK to ATZ: ten rounds with a second's pause (virtual time), then nothing.
    ASSERT_TRUE(sim.control("fault phone1 silent x10"));
    registry->setAnswerTimeout(0.1);
    ASSERT_EQ(registry->openPortWithPath(callout), 0);
    const double before = clock.now();
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(registry->checkDeviceInfo());
    // Ten one-second pauses show at least 10 s on the virtual clock, while less than 8 s of real
    // time passes: the pauses go through the virtual clock.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    EXPECT_GE(clock.now() - before, 10.0);
    registry->closePort();
    registry->setAnswerTimeout(0.3);

    // Garbage for the identity, and a phone that vanishes half-way through it.
    for (const char* fault : {"garbage", "vanish"}) {
        // Not asserted: after "garbage" the phone is still plugged in.
        sim.control("plug phone1");  // back after the vanishing act, if need be
        ASSERT_EQ(registry->openPortWithPath(callout), 0);
        // Sets the ATZ answer back to normal before the fault is applied.
        ASSERT_TRUE(sim.control("fault phone1 slow 0"));  // ATZ answers normally
        ASSERT_TRUE(sim.control(std::string("fault phone1 ") + fault));
        EXPECT_FALSE(registry->checkDeviceInfo()) << fault;
        registry->closePort();
    }
}

// The "ATZ" retry loop and the identity answer against scripted answers; the phone counts what
// really arrived.
TEST_F(PhoneRegistry, AtzRoundsAndLateAnswersFollowTheRetryLoop) {
    // Each row gives a rule, the block time-out, whether an identity is expected, and how many
    // "ATZ" and "AT+DEVCONINFO" commands the phone should have received. With "ATZ from 11" all
    // ten rounds are used up and the identity is never asked for.
    struct Row {
        const char* rule;
        double blockTimeout;
        bool identity;
        int atz, devconinfo;
    } rows[] = {
        {"ATZ from 7", 0.1, true, 7, 1},                // OK only in the seventh round
        {"ATZ from 11", 0.1, false, 10, 0},             // never within the ten rounds
        {"ATZ garbled", 0.1, false, 10, 0},             // bytes that never end an answer
        {"AT+DEVCONINFO delay 150", 0.4, true, 1, 1},   // late, within the block time-out
        {"AT+DEVCONINFO delay 900", 0.4, false, 1, 1},  // later than that (the last row)
    };
    auto registry = wren();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rule);
        // Clears the previous row's rule and counters.
        ASSERT_TRUE(sim.control("at phone1 clear"));
        ASSERT_TRUE(sim.control(std::string("at phone1 rule ") + row.rule));
        registry->setAnswerTimeout(row.blockTimeout);
        ASSERT_EQ(registry->openPortWithPath(callout), 0);
        auto props = registry->checkDeviceInfo();
        registry->closePort();
        EXPECT_EQ(props.has_value(), row.identity);
        if (props) {
            EXPECT_EQ(props->at("MN"), "BRX-Z9");
        }
        auto state = sim.phoneState("phone1");
        ASSERT_TRUE(state);
        EXPECT_EQ((*state)["atCommands"].value("ATZ", 0), row.atz);
        EXPECT_EQ((*state)["atCommands"].value("AT+DEVCONINFO", 0), row.devconinfo);
    }
}

TEST_F(PhoneRegistry, WrenEjectsAndLocatesTheCdrom) {
    auto registry = wren(makeSimDiskService(sim.controlPath()));
    // An unknown path gives -1 for the eject and location 0.
    EXPECT_EQ(registry->CDEjectWithPath("/media/NOPE"), -1);
    EXPECT_EQ(registry->locationID("/media/NOPE"), 0u);
    ASSERT_TRUE(sim.control("cd phone1 show"));
    EXPECT_EQ(registry->locationID("/media/user/BRX_CD_phone1"), 0x01210000u);
    EXPECT_TRUE(registry->cdClaim("sr0"));
    // While "sr0" is claimed a second claim fails; cdUnclaim releases it.
    EXPECT_FALSE(registry->cdClaim("sr0"));
    registry->cdUnclaim("sr0");
    EXPECT_EQ(registry->CDEjectWithPath("/media/user/BRX_CD_phone1"), 0);
    auto volumes = sim.control("volumes");
    ASSERT_TRUE(volumes);
    // The eject leaves the simulator with no volumes.
    EXPECT_TRUE(volumes->empty());
}

// Passes volumes through, refuses to unmount.
class RefusingDisks : public DiskService {
  public:
    explicit RefusingDisks(std::unique_ptr<DiskService> inner) : inner_(std::move(inner)) {}
    ~RefusingDisks() override { stopWatching(); }
    std::vector<DiskVolume> volumes() override { return inner_->volumes(); }
    int unmount(const std::string&, bool) override { return EBUSY; }
    int eject(const std::string& b) override { return inner_->eject(b); }

  private:
    std::unique_ptr<DiskService> inner_;
};

TEST_F(PhoneRegistry, KiteRecordsAndEjectsThePhonesCdrom) {
    KiteGlobalSettings settings(config, folders);
    {
        kite::DeviceManager kite(settings, makeSimDiskService(sim.controlPath()), scanner(), clock);
        EXPECT_TRUE(kite.autoCDEject());
        ASSERT_TRUE(sim.control("cd phone1 show"));
        // Polls up to 300 × 10 ms, which is 3 s of real time, because the disk handler runs
        // asynchronously.
        for (int i = 0; i < 300 && !kite.checkCdArriveMonitorAtLocationId("1210000"); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(kite.checkCdArriveMonitorAtLocationId("1210000"));
        bool ejected = false;
        for (int i = 0; i < 300 && !ejected; ++i) {
            auto volumes = sim.control("volumes");
            ejected = volumes && volumes->empty();
            if (!ejected) std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(ejected);
        // Clearing removes only the record; the volume is already gone.
        kite.clearCdArriveMonitorAtLocationId("1210000");
        EXPECT_FALSE(kite.checkCdArriveMonitorAtLocationId("1210000"));
    }
    // The arrival is recorded even when the unmount is refused; the volume stays.
    kite::DeviceManager kite(settings,
                             std::make_unique<RefusingDisks>(makeSimDiskService(sim.controlPath())),
                             scanner(), clock);
    ASSERT_TRUE(sim.control("cd phone1 show"));
    for (int i = 0; i < 300 && !kite.checkCdArriveMonitorAtLocationId("1210000"); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(kite.checkCdArriveMonitorAtLocationId("1210000"));
    auto volumes = sim.control("volumes");
    ASSERT_TRUE(volumes);
    // The refused unmount means no eject, so the volume is still there.
    EXPECT_EQ(volumes->size(), 1u);
}

TEST_F(PhoneRegistry, TheCdromIsEjectedWhetherOrNotItIsMounted) {
    KiteGlobalSettings settings(config, folders);
    auto gone = [&] {
        for (int i = 0; i < 300; ++i) {
            auto volumes = sim.control("volumes");
            if (volumes && volumes->empty()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    // Each CD is shown once mounted and once unmounted, and is ejected both by Kite's handler and
    // by Wren's cdEject.
    for (const char* show : {"cd phone1 show", "cd phone1 show unmounted"}) {
        SCOPED_TRACE(show);
        {
            kite::DeviceManager kite(settings, makeSimDiskService(sim.controlPath()), scanner(),
                                     clock);
            ASSERT_TRUE(sim.control(show));
            EXPECT_TRUE(gone());
            // Clears the arrival record before the manager goes out of scope.
            kite.clearCdArriveMonitorAtLocationId("1210000");
        }
        auto registry = wren(makeSimDiskService(sim.controlPath()));
        ASSERT_TRUE(sim.control(show));
        EXPECT_EQ(registry->cdEject("sr0"), 0);
        EXPECT_TRUE(gone());
    }
}

TEST_F(PhoneRegistry, KiteLeavesOtherDisksAlone) {
    KiteGlobalSettings settings(config, folders);
    kite::DeviceManager kite(settings, makeSimDiskService(sim.controlPath()), scanner(), clock);
    // Auto-eject is turned off before the CD is shown, so the handler returns at once.
    kite.setAutoCDEject(false);
    ASSERT_TRUE(sim.control("cd phone1 show"));
    // Waits 400 ms of real time for a handler that should do nothing.
    std::this_thread::sleep_for(400ms);
    EXPECT_FALSE(kite.checkCdArriveMonitorAtLocationId("1210000"));
    auto volumes = sim.control("volumes");
    ASSERT_TRUE(volumes);
    EXPECT_EQ(volumes->size(), 1u);
}

}  // namespace
}  // namespace brx
