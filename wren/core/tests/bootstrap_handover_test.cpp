// The bootstrap hand-over: the installer volume is ejected, the phone comes back as a modem, its
// identity goes into the registry and the firmware window opens for it. Against phonesim (the
// installer mode), velasim and the server plugin.
#include "wren/core/bootstrap_handover.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "common/registry/predownload_info.h"
#include "common/usb/disk_service.h"
#include "platform/connection_lock.h"
#include "tools/phonesim/phonesim_process.h"
#include "wren/core/tests/wren_fixture.h"

namespace brx::wren::test {
namespace {

constexpr const char* kImei = "356789012345671";

class Bootstrap : public WrenE2E {
  protected:
    // A phone in installer mode, and the registry over its tree and disks.
    void startPhone(const std::string& platformVersion = "9",
                    const std::string& mode = "installer") {
        const auto config = (root_ / "phones.json").string();
        std::ofstream(config) << json{{"phones",
                                       {{{"id", "p"},
                                         {"model", "BRX-A100"},
                                         {"imei", kImei},
                                         {"salesCode", "BRX"},
                                         {"version", kA100Old},
                                         {"hidVersion", kA100Old},
                                         {"answerDelayMs", 5},
                                         {"mode", mode},
                                         {"platformVersion", platformVersion},
                                         {"installerEjectDelayMs", 100}}}}}
                                     .dump();
        ASSERT_TRUE(phones_.start(std::string(BRX_BUILD_DIR) + "/bin/phonesim",
                                  {"--config", config, "--root", (root_ / "sim").string()}));
        registry_ = std::make_unique<DeviceManager>(
            *settings_, makeSimDiskService(phones_.controlPath()),
            UsbScanner(phones_.sysfsRoot(), phones_.devRoot()), main_);
        registry_->setAnswerTimeout(1.0);
        volume_ = phones_.info()["media"].get<std::string>() + "/BRX_CD_p";
    }
    BootstrapEnvironment bootstrapEnvironment() {
        BootstrapEnvironment env;
        env.settings = settings_.get();
        env.registry = registry_.get();
        env.main = &main_;
        env.screens = &screens_;
        env.isRunning = [this](const std::string& id) { return running_.count(id) > 0; };
        env.isOnVolume = [this](const std::string& path) {
            return path.rfind(volume_ + "/", 0) == 0;
        };
        env.openFirmwareWindow = [this](const std::string& model, const std::string& imei) {
            opened_.push_back(model + ":" + imei);
        };
        env.firmwareWindowOpen = [] { return false; };
        return env;
    }

    // The menu's device check, run until its list is back on the main thread.
    std::vector<std::string> menuCheck(BootstrapHandover& handover) {
        std::optional<std::vector<std::string>> list;
        handover.connectedRegisteredPhones(
            [&list](std::vector<std::string> phones) { list = std::move(phones); });
        EXPECT_TRUE(main_.runUntil([&list] { return list.has_value(); }, 30));
        return list.value_or(std::vector<std::string>{"<no answer>"});
    }
    // Runs the main thread until the arrival's read has ended.
    void awaitArrivalRead(BootstrapHandover& handover) {
        EXPECT_TRUE(main_.runUntil([&handover] { return !handover.identityReadRunning(); }, 30));
    }

    PhonesimProcess phones_;
    std::string volume_;
    std::set<std::string> running_;
    std::vector<std::string> opened_;
};

TEST_F(Bootstrap, EjectThenTheReturningPhoneGetsItsFirmware) {
    // The model is known (from Kite's model list) but no phone of it has an identity yet.
    Device known = registryPhone("BRX-A100", "", "");
    known.deviceInfo = json::object();
    savePhones({known});
    startPhone();
    BootstrapHandover handover(bootstrapEnvironment());
    handover.startBootstrapEject(volume_);
    EXPECT_TRUE(handover.ejectTimerRunning());
    main_.advance(BootstrapHandover::kEjectInterval);  // the first tick ejects the volume
    EXPECT_FALSE(handover.ejectTimerRunning());
    EXPECT_TRUE(handover.mustGetDevconinfo());
    ASSERT_TRUE(main_.runUntil([this] { return !opened_.empty(); }, 30));
    EXPECT_EQ(opened_, std::vector<std::string>{"BRX-A100:35678901234567"});
    EXPECT_FALSE(handover.mustGetDevconinfo());
    EXPECT_FALSE(registry_->isUSBNotiferAdded());
    ConnectionLock other(settings_->connectionLockPath);
    EXPECT_TRUE(other.tryLock());  // released
    other.unlock();
    registry_->reLoadDeviceInfoFile();
    ASSERT_EQ(registry_->devices().size(), 1u);  // the known record took the identity
    EXPECT_EQ(registry_->devices()[0].currentBinayrVersion, kA100Old);
    EXPECT_EQ(registry_->devices()[0].deviceInfo.value("IMEI", ""), "35678901234567");

    // The window the hand-over opens: the bootstrap check downloads for exactly this phone.
    FirmwareDownController::Request request;
    request.caller = "BOOTSTRAP";
    request.info = opened_;
    phoneConnected_ = true;
    ASSERT_TRUE(run(request));
    EXPECT_TRUE(screens_.shown("askUpgradeNow bootstrapDownloaded WREN_DeviceBinDownloaded"));
    const auto catalog = sim_->catalog();
    ASSERT_TRUE(catalog);
    const std::string file =
        joinPath(modelFolder("BRX-A100"), (*catalog)["packages"][0]["binary_name"]);
    EXPECT_TRUE(predownload::verifyDownloadInfo(predownload::infoPath(file), kA100Old));
}

// The identity comes over MTP with the maker's profile from Android 4.4 on, else over AT.
TEST_F(Bootstrap, OlderAndroidIsReadOverAt) {
    for (const auto& [android, overAt] : {std::pair{"4.3", true}, {"4.4", false}}) {
        SCOPED_TRACE(android);
        savePhones({});
        opened_.clear();
        phones_.stop();
        startPhone(android);
        BootstrapHandover handover(bootstrapEnvironment());
        handover.startBootstrapEject(volume_);
        main_.advance(BootstrapHandover::kEjectInterval);
        ASSERT_TRUE(main_.runUntil([this] { return !opened_.empty(); }, 30));
        EXPECT_EQ(opened_, std::vector<std::string>{"BRX-A100:35678901234567"});
        auto state = phones_.phoneState("p");
        ASSERT_TRUE(state);
        EXPECT_EQ((*state)["atCommands"].contains("AT+DEVCONINFO"), overAt);
    }
}

// The menu's check reads the connected phones and offers those the registry knows.
TEST_F(Bootstrap, MenuCheckFindsTheConnectedRegisteredPhones) {
    startPhone("9", "normal");
    BootstrapHandover handover(bootstrapEnvironment());
    EXPECT_TRUE(menuCheck(handover).empty());  // not registered
    savePhones({registryPhone("BRX-A100", kImei, kA100Old)});
    EXPECT_EQ(menuCheck(handover), std::vector<std::string>{"BRX-A100:35678901234567"});
    {
        ConnectionLock other(settings_->connectionLockPath);
        ASSERT_TRUE(other.tryLock());
        EXPECT_TRUE(menuCheck(handover).empty());  // Kite talks to it
    }
    running_.insert(settings_->configuration.ferrylinkBundleIdentifier);
    EXPECT_TRUE(menuCheck(handover).empty());
    EXPECT_EQ(screens_.calls, std::vector<std::string>{"alert WREN_FerrylinkIsRunning"});
}

TEST_F(Bootstrap, EjectGivesUpAfterThirtyOneMisses) {
    BootstrapHandover handover(bootstrapEnvironment());
    handover.startBootstrapEject("/media/NO_SUCH_VOLUME");
    main_.advance(31 * BootstrapHandover::kEjectInterval);
    EXPECT_TRUE(handover.ejectTimerRunning());
    main_.advance(BootstrapHandover::kEjectInterval);  // the 32nd tick gives up
    EXPECT_FALSE(handover.ejectTimerRunning());
    EXPECT_FALSE(handover.mustGetDevconinfo());
}

TEST_F(Bootstrap, ArrivalsThatQueryNothing) {
    BootstrapHandover handover(bootstrapEnvironment());
    // Not expected: nothing is read.
    handover.deviceDetected({"/dev/ttyACM7"}, {0x1210000});
    EXPECT_TRUE(opened_.empty());

    // Expected, but no serial path: given up, the lock is free again.
    handover.startBootstrapEject("/media/NO_SUCH_VOLUME");
    handover.deviceDetected({""}, {0x1210000});
    awaitArrivalRead(handover);
    EXPECT_FALSE(handover.ejectTimerRunning());
    EXPECT_FALSE(handover.mustGetDevconinfo());
    ConnectionLock other(settings_->connectionLockPath);
    EXPECT_TRUE(other.tryLock());

    // Another program holds the lock: nothing is read and its lock file stays.
    handover.startBootstrapEject("/media/NO_SUCH_VOLUME");
    handover.deviceDetected({"/dev/ttyACM7"}, {0x1210000});
    awaitArrivalRead(handover);
    EXPECT_FALSE(handover.mustGetDevconinfo());
    EXPECT_TRUE(registry_->isUSBNotiferAdded());  // only a read that ran ends the watch
    EXPECT_TRUE(fileExists(settings_->connectionLockPath));
    other.unlock();

    // A competing product runs: an alert, nothing read.
    running_.insert(settings_->configuration.lumoBundleIdentifier);
    handover.startBootstrapEject("/media/NO_SUCH_VOLUME");
    handover.deviceDetected({"/dev/ttyACM7"}, {0x1210000});
    EXPECT_EQ(screens_.calls, std::vector<std::string>{"alert WREN_LumoIsRunning"});
    EXPECT_TRUE(opened_.empty());
}

// A reader that holds the phone's read until the test lets it go (or the hand-over goes), then
// reads the phone for real.
struct ReadGate {
    std::mutex mutex;
    std::condition_variable cv;
    int calls = 0;
    bool open = false;

    BootstrapEnvironment wrap(BootstrapEnvironment env) {
        env.readIdentity = [this](DeviceManager& dm, const std::string& path,
                                  const std::string& location, const std::function<bool()>& gone) {
            {
                std::unique_lock lock(mutex);
                ++calls;
                cv.notify_all();
                // Polled: `gone` turns true without a notification.
                while (!open && !gone()) cv.wait_for(lock, std::chrono::milliseconds(5));
            }
            return readPhoneIdentity(dm, path, location);
        };
        return env;
    }
    bool waitForCalls(int n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return calls >= n; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
    int callCount() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

class SlowRead : public Bootstrap {
  protected:
    void SetUp() override {
        Bootstrap::SetUp();
        startPhone("9", "normal");
        const auto connected = registry_->checkConnDevice();
        ASSERT_EQ(connected.size(), 1u);
        path_ = connected[0].first;
        location_ = static_cast<std::uint32_t>(std::stoul(connected[0].second, nullptr, 16));
    }
    // The phone arrives while the hand-over waits for it.
    void arrive(BootstrapHandover& handover) {
        handover.startBootstrapEject("/media/NO_SUCH_VOLUME");
        handover.deviceDetected({path_}, {location_});
    }

    ReadGate gate_;
    std::string path_;
    std::uint32_t location_ = 0;
};

TEST_F(SlowRead, TheMainThreadRunsWhileThePhoneIsRead) {
    Device known = registryPhone("BRX-A100", "", "");
    known.deviceInfo = json::object();
    savePhones({known});
    BootstrapHandover handover(gate_.wrap(bootstrapEnvironment()));
    arrive(handover);
    ASSERT_TRUE(gate_.waitForCalls(1));
    // The read is under way on its worker: timers still fire, the lock is the reader's.
    bool fired = false;
    main_.startTimer(0.5, false, [&fired] { fired = true; });
    main_.advance(1.0);
    EXPECT_TRUE(fired);
    EXPECT_TRUE(handover.identityReadRunning());
    EXPECT_TRUE(handover.mustGetDevconinfo());
    EXPECT_TRUE(opened_.empty());
    {
        ConnectionLock other(settings_->connectionLockPath);
        EXPECT_FALSE(other.tryLock());
    }
    // The phone's other interfaces arrive meanwhile: still one read.
    handover.deviceDetected({path_}, {location_});

    gate_.release();
    awaitArrivalRead(handover);
    EXPECT_EQ(opened_, std::vector<std::string>{"BRX-A100:35678901234567"});
    EXPECT_EQ(gate_.callCount(), 1);
    EXPECT_FALSE(handover.mustGetDevconinfo());
    ConnectionLock other(settings_->connectionLockPath);
    EXPECT_TRUE(other.tryLock());
    ASSERT_NE(record("35678901234567"), nullptr);  // merged into the registry
}

// The menu's check waits for the arrival's read and then reads the phone itself.
TEST_F(SlowRead, MenuCheckWaitsForTheArrivalsRead) {
    savePhones({registryPhone("BRX-A100", kImei, kA100Old)});
    BootstrapHandover handover(gate_.wrap(bootstrapEnvironment()));
    arrive(handover);
    ASSERT_TRUE(gate_.waitForCalls(1));
    std::optional<std::vector<std::string>> list;
    handover.connectedRegisteredPhones(
        [&list](std::vector<std::string> phones) { list = std::move(phones); });
    main_.runPending();
    EXPECT_FALSE(list.has_value());
    gate_.release();
    ASSERT_TRUE(main_.runUntil([&] { return list && !handover.identityReadRunning(); }, 30));
    EXPECT_EQ(*list, std::vector<std::string>{"BRX-A100:35678901234567"});
    EXPECT_EQ(gate_.callCount(), 2);
    EXPECT_EQ(opened_, std::vector<std::string>{"BRX-A100:35678901234567"});
}

// Destroyed mid-read: the read ends, the one queued behind it never starts, nothing is delivered.
TEST_F(SlowRead, DestroyedDuringAReadDeliversNothing) {
    auto handover = std::make_unique<BootstrapHandover>(gate_.wrap(bootstrapEnvironment()));
    arrive(*handover);
    ASSERT_TRUE(gate_.waitForCalls(1));
    bool delivered = false;
    handover->connectedRegisteredPhones(
        [&delivered](std::vector<std::string>) { delivered = true; });
    handover.reset();
    main_.runPending();  // the results posted meanwhile find the hand-over gone
    EXPECT_EQ(gate_.callCount(), 1);
    EXPECT_FALSE(delivered);
    EXPECT_TRUE(opened_.empty());
    ConnectionLock other(settings_->connectionLockPath);
    EXPECT_TRUE(other.tryLock());
}

TEST_F(Bootstrap, TheBootstrapProgramsEndStartsTheEject) {
    BootstrapHandover handover(bootstrapEnvironment());
    volume_ = "/media/user/BRX_CD_p";
    const std::string onVolume = volume_ + "/Kite Bootstrap.app";
    const std::string& id = settings_->BootstrapBundleIdentifier;
    handover.appTerminated("com.example.other", onVolume);
    EXPECT_EQ(handover.phoneVolumePath(), "");
    handover.appTerminated(id, onVolume);  // from the volume: only remembered
    EXPECT_EQ(handover.phoneVolumePath(), volume_);
    EXPECT_FALSE(handover.ejectTimerRunning());
    running_.insert(settings_->KiteBundleIdentifier);
    handover.appTerminated(id, "/opt/installer/Kite Bootstrap.app");
    EXPECT_FALSE(handover.ejectTimerRunning());  // Kite runs: left alone
    running_.clear();
    handover.appTerminated(settings_->oldBootstrapBundleIdentifier,
                           "/opt/installer/Kite Bootstrap.app");
    EXPECT_TRUE(handover.ejectTimerRunning());
}

TEST_F(Bootstrap, IdentityGoesToThePhonesOwnRecord) {
    Device empty = registryPhone("BRX-A100", "", kA100Old);
    empty.deviceInfo = json::object();
    empty.localeCode = "XAA";
    savePhones({empty, registryPhone("BRX-A100", "35678901234561", kA100Old)});
    BootstrapHandover handover(bootstrapEnvironment());
    // A known phone updates its own record, not the one without identity.
    handover.updateDevInfo("BRX-A100",
                           {{"MN", "BRX-A100"}, {"IMEI", "356789012345619"}, {"HIDVER", kA100New}});
    registry_->reLoadDeviceInfoFile();
    ASSERT_EQ(registry_->devices().size(), 2u);
    EXPECT_EQ(registry_->devices()[0].deviceInfo.value("IMEI", ""), "00000000000000");
    EXPECT_EQ(registry_->devices()[1].currentBinayrVersion, kA100New);
    // A new phone takes the record without identity; the next one a copy of the first record.
    handover.updateDevInfo("BRX-A100",
                           {{"MN", "BRX-A100"}, {"IMEI", "35678901234562"}, {"HIDVER", kA100Old}});
    handover.updateDevInfo("BRX-A100",
                           {{"MN", "BRX-A100"}, {"IMEI", "35678901234563"}, {"HIDVER", kA100Old}});
    handover.updateDevInfo("BRX-Z9", {{"MN", "BRX-Z9"}, {"IMEI", "35678901234564"}});  // unknown
    handover.updateDevInfo("BRX-A100", {{"MN", "BRX-A100"}});                          // no IMEI
    registry_->reLoadDeviceInfoFile();
    ASSERT_EQ(registry_->devices().size(), 3u);
    EXPECT_EQ(registry_->devices()[0].deviceInfo.value("IMEI", ""), "35678901234562");
    EXPECT_EQ(registry_->devices()[2].deviceInfo.value("IMEI", ""), "35678901234563");
    EXPECT_EQ(registry_->devices()[2].localeCode, "XAA");  // copied from the first
}

TEST(AndroidVersion, AtLeast44) {
    struct Case {
        const char* version;
        bool atLeast;
    } cases[] = {{"4.4", true}, {"4.4.2", true}, {"4.3.1", false}, {"5", true},
                 {"4", false},  {"10", true},    {"", false},      {"4.10", true}};
    for (const auto& c : cases) EXPECT_EQ(androidAtLeast44(c.version), c.atLeast) << c.version;
}

}  // namespace
}  // namespace brx::wren::test
