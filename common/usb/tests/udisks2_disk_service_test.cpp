#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "common/usb/cd_volumes.h"
#include "common/usb/disk_service.h"
#include "common/usb/usb_scanner.h"
#include "platform/child_process.h"

// The udisks2 client against python-dbusmock's udisks2 (udisks2_mock.py) on a private
// dbus-daemon, reached through DBUS_SYSTEM_BUS_ADDRESS as sd_bus_open_system honours it.

namespace brx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kMockTemplate = std::string(BRX_SOURCE_DIR) + "/common/usb/tests/udisks2_mock.py";
constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kRoot = "/org/freedesktop/UDisks2";
constexpr const char* kMockIface = "org.freedesktop.DBus.Mock";
const std::string kBlocks = "/org/freedesktop/UDisks2/block_devices/";
const std::string kPhoneDrive = "/org/freedesktop/UDisks2/drives/Brellix_5fPhone_5fCD_5fR58M1234";

// CI installs both tools (./run's dependency list): there a missing one is a failure.
bool inCi() {
    const char* ci = std::getenv("CI");
    return ci && *ci && std::string(ci) != "false";
}

// An interpreter that has python-dbusmock. Debian's first: a python3 earlier on PATH may be
// another installation without the Debian packages.
std::string dbusmockPython() {
    for (const std::string& candidate :
         {std::string("/usr/bin/python3"), ChildProcess::findProgram("python3")}) {
        if (!candidate.empty() && ChildProcess::run({candidate, "-c", "import dbusmock"}) == 0)
            return candidate;
    }
    return {};
}

// Sets an environment variable for a scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// The test's own connection to the private bus, for the mock's control interface.
struct TestBus {
    sd_bus* bus = nullptr;
    TestBus() {
        if (sd_bus_open_system(&bus) < 0) bus = nullptr;
    }
    ~TestBus() { sd_bus_flush_close_unref(bus); }
};

std::string describe(const DiskVolume& v) {
    return v.blockName + "|" + v.devicePath + "|" + v.mountPoint + "|" + v.volumeName;
}

std::map<std::string, DiskVolume> byName(const std::vector<DiskVolume>& list) {
    std::map<std::string, DiskVolume> map;
    for (const auto& v : list) map[v.blockName] = v;
    return map;
}

std::string makeTempDir() {
    char tmpl[] = "/tmp/brx-udisks-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    return made ? made : "";
}

// A private dbus-daemon whose address is the system bus address of this process.
class PrivateBus : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string program = ChildProcess::findProgram("dbus-daemon");
        if (program.empty()) {
            if (inCi()) GTEST_FAIL() << "dbus-daemon is not installed";
            GTEST_SKIP() << "dbus-daemon is not installed (apt-get install dbus-daemon)";
        }
        dir = makeTempDir();
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(daemon.start({program, "--session", "--nofork", "--print-address",
                                  "--address=unix:path=" + dir + "/bus"}));
        // The address is printed once the daemon listens.
        for (auto end = std::chrono::steady_clock::now() + 10s;
             std::chrono::steady_clock::now() < end && !daemon.tryWait();) {
            const std::string& out = daemon.output();
            if (auto at = out.find("unix:"); at != std::string::npos) {
                if (auto nl = out.find('\n', at); nl != std::string::npos) {
                    address = out.substr(at, nl - at);
                    break;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_FALSE(address.empty()) << "dbus-daemon did not start: " << daemon.output();
        env.emplace("DBUS_SYSTEM_BUS_ADDRESS", address);
    }
    void TearDown() override {
        env.reset();
        if (daemon.pid() > 0 && !daemon.tryWait()) {
            daemon.kill(SIGTERM);
            daemon.wait();
        }
        if (!dir.empty()) fs::remove_all(dir);
    }

    std::string dir;
    std::string address;
    ChildProcess daemon;
    std::optional<ScopedEnv> env;
};

// The phone's CD-ROM (sr0, under the USB device 1-2.3 in the sysfs tree), a DVD drive's disc
// with no label, a stick's whole disk (no file system) and its unmounted partition, and a
// mapped device with no drive whose name needs escaping in an object path.
const char* const kBlocksJson = R"({"blocks": [
    ["sr0", "Brellix_Phone_CD_R58M1234", "/media/user/BRX Setup", "BRX Setup"],
    ["sr1", "HL_DVDRAM_GH24NSD1", "/media/user/Backup", ""],
    ["sdb", "Kingston_DataTraveler", null, ""],
    ["sdb1", "Kingston_DataTraveler", "", "STICK"],
    ["dm-0", "", "/srv/data", "data"]]})";

// udisks2 mocked on the private bus.
class Udisks2Mock : public PrivateBus {
  protected:
    void SetUp() override {
        PrivateBus::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const std::string python = dbusmockPython();
        if (python.empty()) {
            if (inCi()) GTEST_FAIL() << "python3-dbusmock is not installed";
            GTEST_SKIP() << "python3-dbusmock is not installed (apt-get install python3-dbusmock)";
        }
        ASSERT_TRUE(mock.start({python, "-m", "dbusmock", "--template", kMockTemplate, "-l",
                                dir + "/mock.log", "-p", kBlocksJson}));
        bool ready = false;
        for (auto end = std::chrono::steady_clock::now() + 15s;
             !ready && std::chrono::steady_clock::now() < end && !mock.tryWait();) {
            ready = callLog().has_value();
            if (!ready) std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(ready) << "the udisks2 mock did not start: " << mock.output();
        disks = makeUdisks2DiskService();
        writeSysfsTree();
    }
    void TearDown() override {
        disks.reset();
        if (mock.pid() > 0 && !mock.tryWait()) {
            mock.kill(SIGTERM);
            mock.wait();
        }
        PrivateBus::TearDown();
    }

    // The mock's record of Unmount and Eject calls; none when the mock can't be reached.
    std::optional<std::vector<std::string>> callLog() {
        TestBus bus;
        if (!bus.bus) return std::nullopt;
        sd_bus_message* reply = nullptr;
        std::optional<std::vector<std::string>> lines;
        if (sd_bus_call_method(bus.bus, kService, kRoot, kMockIface, "GetCallLog", nullptr, &reply,
                               "") >= 0) {
            char** strv = nullptr;
            if (sd_bus_message_read_strv(reply, &strv) >= 0) {
                lines.emplace();
                for (char** s = strv; s && *s; ++s) {
                    lines->push_back(*s);
                    free(*s);
                }
                free(strv);
            }
        }
        sd_bus_message_unref(reply);
        return lines;
    }
    std::vector<std::string> calls() { return callLog().value_or(std::vector<std::string>{"?"}); }
    bool setFailure(const char* method, const char* errorName, const char* message) {
        TestBus bus;
        return bus.bus &&
               sd_bus_call_method(bus.bus, kService, kRoot, kMockIface, "SetFailure", nullptr,
                                  nullptr, "sss", method, errorName, message) >= 0;
    }
    bool addBlock(const char* name, const char* drive, const char* mountPoint, const char* label) {
        TestBus bus;
        return bus.bus &&
               sd_bus_call_method(bus.bus, kService, kRoot, kMockIface, "AddBlock", nullptr,
                                  nullptr, "ssss", name, drive, mountPoint, label) >= 0;
    }

    // sr0 sits below the phone's USB device 1-2.3 (vendor 1209, product 0007) on bus 1.
    void writeSysfsTree() {
        sysfs = dir + "/sys";
        const fs::path dev = fs::path(sysfs) / "devices/usb1/1-2.3";
        fs::create_directories(dev / "1-2.3:1.2/host0/block/sr0");
        std::ofstream(dev / "idVendor") << "1209\n";
        std::ofstream(dev / "idProduct") << "0007\n";
        std::ofstream(dev / "busnum") << "1\n";
        fs::create_directories(fs::path(sysfs) / "class/block");
        fs::create_directory_symlink(dev / "1-2.3:1.2/host0/block/sr0",
                                     fs::path(sysfs) / "class/block/sr0");
    }

    ChildProcess mock;
    std::unique_ptr<DiskService> disks;
    std::string sysfs;
};

TEST_F(Udisks2Mock, ListsFileSystemsWithDeviceMountPointAndName) {
    auto volumes = byName(disks->volumes());
    std::vector<std::string> got;
    for (const auto& [name, volume] : volumes) got.push_back(describe(volume));
    // The whole disk sdb has no file system; drives and the manager are no volumes.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "dm-0|/dev/dm-0|/srv/data|data", "sdb1|/dev/sdb1||STICK",
                       "sr0|/dev/sr0|/media/user/BRX Setup|BRX Setup",
                       "sr1|/dev/sr1|/media/user/Backup|Backup",  // no label: the folder's name
                   }));

    // A mounted volume's path leads to its disk and on to the phone's USB device.
    UsbScanner scanner(sysfs, "/dev");
    auto volume = bsdNameOfVolumeAtPath(*disks, "/media/user/BRX Setup/");
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->blockName, "sr0");
    EXPECT_EQ(locationIdOfVolume(*disks, scanner, "/media/user/BRX Setup"), 0x01230000u);
    EXPECT_TRUE(supportedPhoneCd(scanner, volume->blockName, 0x1209, {0x0007}));
    EXPECT_EQ(locationIdOfVolume(*disks, scanner, "/media/user/Backup"), 0u);  // not a phone
    EXPECT_EQ(locationIdOfVolume(*disks, scanner, "/media/user/Nothing"), 0u);
    EXPECT_EQ(calls(), std::vector<std::string>{});  // listing changes nothing
}

TEST_F(Udisks2Mock, UnmountAndEjectReachFilesystemAndDrive) {
    EXPECT_EQ(disks->unmount("sr0", true), 0);
    EXPECT_EQ(calls(), std::vector<std::string>{"Unmount " + kBlocks + "sr0 force=true"});
    EXPECT_EQ(byName(disks->volumes())["sr0"].mountPoint, "");

    // A second unmount is refused by udisks2 (not mounted): a non-zero status.
    EXPECT_EQ(disks->unmount("sr0", false), kDiskNotMounted);
    EXPECT_EQ(calls().back(), "Unmount " + kBlocks + "sr0");

    // Eject goes to the block's drive; the medium and its file system are gone after it.
    EXPECT_EQ(disks->eject("sr0"), 0);
    EXPECT_EQ(calls().back(), "Eject " + kPhoneDrive);
    EXPECT_EQ(byName(disks->volumes()).count("sr0"), 0u);

    // Block names outside [A-Za-z0-9] are escaped in object paths as udisks2 does.
    EXPECT_EQ(disks->unmount("dm-0", true), 0);
    EXPECT_EQ(calls().back(), "Unmount " + kBlocks + "dm_2d0 force=true");
    // A block without a drive can't be ejected; nothing is sent.
    const size_t before = calls().size();
    EXPECT_EQ(disks->eject("dm-0"), ENODEV);
    EXPECT_EQ(calls().size(), before);
}

TEST_F(Udisks2Mock, RefusalsAndBadNamesAreStatusValues) {
    ASSERT_TRUE(setFailure("Unmount", "org.freedesktop.UDisks2.Error.DeviceBusy",
                           "Error unmounting /dev/sr0: target is busy"));
    EXPECT_EQ(disks->unmount("sr0", true), EIO);  // sd-bus's errno for udisks2's error names
    EXPECT_EQ(byName(disks->volumes())["sr0"].mountPoint, "/media/user/BRX Setup");

    ASSERT_TRUE(setFailure("Eject", "org.freedesktop.UDisks2.Error.Failed", "Error ejecting"));
    EXPECT_NE(disks->eject("sr0"), 0);
    EXPECT_EQ(byName(disks->volumes()).count("sr0"), 1u);
    EXPECT_EQ(calls(), (std::vector<std::string>{"Unmount " + kBlocks + "sr0 force=true",
                                                 "Eject " + kPhoneDrive}));

    // Once udisks2 agrees again the same calls go through.
    ASSERT_TRUE(setFailure("Unmount", "", ""));
    ASSERT_TRUE(setFailure("Eject", "", ""));
    EXPECT_EQ(disks->unmount("sr0", true), 0);
    EXPECT_EQ(disks->eject("sr0"), 0);

    // A whole disk without a file system has nothing to unmount.
    EXPECT_NE(disks->unmount("sdb", true), 0);

    // Unknown disks are refused by the service; unsafe names never reach it.
    struct Case {
        std::string name;
        int status;  // 0: any non-zero status from the service
    };
    for (const Case& c :
         {Case{"sr9", 0}, Case{"../sr0", EINVAL}, Case{"", EINVAL}, Case{"sr0/..", EINVAL}}) {
        SCOPED_TRACE(c.name);
        const size_t before = calls().size();
        const int unmounted = disks->unmount(c.name, true);
        const int ejected = disks->eject(c.name);
        EXPECT_NE(unmounted, 0);
        EXPECT_NE(ejected, 0);
        if (c.status) {
            EXPECT_EQ(unmounted, c.status);
            EXPECT_EQ(ejected, c.status);
        }
        EXPECT_EQ(calls().size(), before);
    }
}

TEST_F(Udisks2Mock, WatchReportsPresentDisksThenNewOnes) {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> seen;
    ASSERT_TRUE(disks->startWatching([&](const DiskVolume& v) {
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back(describe(v));
        changed.notify_all();
    }));
    auto waitFor = [&](size_t count) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, 5s, [&] { return seen.size() >= count; });
    };
    ASSERT_TRUE(waitFor(4));  // the first pass reports the disks present at the start

    ASSERT_TRUE(
        addBlock("sr2", "Brellix_Phone_CD_R58M9999", "/media/user/BRX Setup1", "BRX Setup"));
    ASSERT_TRUE(waitFor(5));  // noticed on the next poll, within about a second
    disks->stopWatching();

    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(seen.back(), "sr2|/dev/sr2|/media/user/BRX Setup1|BRX Setup");
    auto sorted = seen;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());  // once each
    EXPECT_EQ(seen.size(), 5u);
}

// A bus without udisks2 on it: every answer is a failure value at once.
TEST_F(PrivateBus, NoUdisks2OnTheBus) {
    auto disks = makeUdisks2DiskService();
    EXPECT_TRUE(disks->volumes().empty());
    EXPECT_NE(disks->unmount("sr0", true), 0);
    EXPECT_NE(disks->eject("sr0"), 0);
}

// No bus at all, or an address that is no address.
TEST(Udisks2NoBus, FailureValuesWithoutABus) {
    const std::string dir = makeTempDir();
    ASSERT_FALSE(dir.empty());
    for (const std::string& address : {"unix:path=" + dir + "/no-bus-here", "unix:path=" + dir,
                                       std::string("no-such-transport:x=1")}) {
        SCOPED_TRACE(address);
        ScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", address);
        auto disks = makeUdisks2DiskService();
        EXPECT_TRUE(disks->volumes().empty());
        EXPECT_NE(disks->unmount("sr0", true), 0);
        EXPECT_NE(disks->eject("sr0"), 0);
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace brx
