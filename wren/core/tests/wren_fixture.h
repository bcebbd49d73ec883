// Wren's flows against the real pieces: velasim on 127.0.0.1 and the server plugin from its
// bundle, over a scratch home folder. Timers run on a test-driven main thread in virtual time;
// waits for the plugin's answers in real time.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>

#include "common/registry/wren_device_manager.h"
#include "common/settings/global_settings.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "platform/plist.h"
#include "testing/sim_home/sim_home.h"
#include "tools/velasim/fixture/velasim_fixture.h"
#include "wren/core/firmware_down_controller.h"
#include "wren/core/wren_screens.h"

namespace brx::wren::test {

namespace fs = std::filesystem;
using nlohmann::json;

// What the flows showed, one line per call ("askUpgradeNow downloaded WREN_FirmDownComplete A"),
// and the answers the user gives to the questions, in order (true when none is scripted).
class RecordingScreens final : public WrenScreens {
  public:
    // One entry per screen call, built as the call's name followed by the text of its message; the
    // tests compare the whole vector, so both the order and the exact spelling of each entry
    // matter.
    std::vector<std::string> calls;
    // Every percentage passed to setProgress, in order; silent runs report progress too, and the
    // cancel tests poll the last entry to know bytes are flowing.
    std::vector<double> progress;
    // Scripted replies for the ask methods, taken from the front one per question; a test sets
    // {false} to answer "later" or Cancel to the first question only.
    std::deque<bool> answers;

    // Joins the key and each argument with single spaces, so key "WREN_FirmDownComplete" with
    // arguments {"BRX-A100"} gives "WREN_FirmDownComplete BRX-A100", and a key with no arguments
    // gives the key alone.
    static std::string text(const WrenText& t) {
        std::string s = t.key;
        for (const auto& a : t.arguments) s += " " + a;
        return s;
    }
    // True when any recorded call starts with the prefix; rfind from position 0 can only match at
    // the start, so it works as a prefix test.
    bool shown(const std::string& prefix) const {
        for (const auto& c : calls)
            if (c.rfind(prefix, 0) == 0) return true;
        return false;
    }
    void showChecking(const WrenText& m) override { calls.push_back("showChecking " + text(m)); }
    void hideChecking() override {}
    void showProgress(const WrenText& m, const WrenText& s) override {
        calls.push_back("showProgress " + text(m) + " / " + text(s));
    }
    void setProgress(double percent) override { progress.push_back(percent); }
    void hideProgress() override {}
    bool askContinueWithoutNetwork(const WrenText& m) override {
        calls.push_back("askContinueWithoutNetwork " + text(m));
        return next();
    }
    // The window goes in as its firmwareWindowName, for example "askUpgradeNow downloaded ...".
    bool askUpgradeNow(FirmwareWindow w, const WrenText& m) override {
        calls.push_back(std::string("askUpgradeNow ") + firmwareWindowName(w) + " " + text(m));
        return next();
    }
    void showResult(FirmwareWindow w, const WrenText& m) override {
        calls.push_back(std::string("showResult ") + firmwareWindowName(w) + " " + text(m));
    }
    void alert(const WrenText& m) override { calls.push_back("alert " + text(m)); }

  private:
    // With no scripted reply left it answers true, so unscripted questions are accepted.
    bool next() {
        if (answers.empty()) return true;
        bool a = answers.front();
        answers.pop_front();
        return a;
    }
};

// The test phones: models of velasim's built-in catalog on versions it upgrades.
inline const char* kA100Old = "A100XXU1AAA1/A100BRX1AAA1/A100XXU1AAA1/A100XXU1AAA1";
// The version the catalog's single package upgrades to; kA100Old and kA100Other are both among its
// from_versions.
inline const char* kA100New = "A100XXU2BBB2/A100BRX2BBB2/A100XXU2BBB2/A100XXU2BBB2";

// Two installed versions of BRX-A100 that the same package upgrades, and a small package.
inline const char* kA100Other = "A100XXU1AAB1/A100BRX1AAB1/A100XXU1AAB1/A100XXU1AAB1";
// BRX-K9 carries kite "FALSE", the case the startup tests use for a model without Kite; BRX-Z9,
// used as an unknown model, is left out of the catalog.
inline json wrenCatalog() {
    return json::parse(R"({"models": [{"name": "BRX-A100", "regions": ["BRX"]},
        {"name": "BRX-K9", "features": {"kite": "FALSE"}}],
      "packages": [{"model": "BRX-A100", "image": "home", "image_size": 4096, "seed": 7,
        "from_versions": ["A100XXU1AAA1/A100BRX1AAA1/A100XXU1AAA1/A100XXU1AAA1",
                          "A100XXU1AAB1/A100BRX1AAB1/A100XXU1AAB1/A100XXU1AAB1"],
        "version": "A100XXU2BBB2/A100BRX2BBB2/A100XXU2BBB2/A100XXU2BBB2"}]})");
}

// The IMEI goes into deviceInfo, where record() looks it up; isLastConenctedWithKite is "YES" by
// default, and the tests set it to "NO" for a phone the check must skip.
inline Device registryPhone(const std::string& model, const std::string& imei,
                            const std::string& version, const std::string& region = "BRX") {
    Device d;
    d.deviceModelName = model;
    d.deviceModelFullName = model;
    d.localeCode = region;
    d.currentBinayrVersion = version;
    d.deviceInfo = {{"MN", model}, {"IMEI", imei}, {"HIDVER", version}};
    d.isLastConenctedWithKite = "YES";
    return d;
}

class WrenE2E : public ::testing::Test {
  protected:
    // The steps depend on each other in order: velasim only starts inside the home, and the
    // settings and registry are built on the configuration read from the staged bundle. A failing
    // ASSERT here only leaves SetUp.
    void SetUp() override {
        // The shared scratch home (HOME and the XDG folders inside it) with velasim serving
        // Wren's catalog.
        home_ = std::make_unique<brx::test::SimHome>("wren_e2e");
        ASSERT_TRUE(home_->ok()) << home_->error();
        root_ = home_->root();
        fs::create_directories(home_->dataHome() / "BRXSoftwareUpdate");
        ASSERT_TRUE(home_->startVelasim(wrenCatalog())) << home_->error();
        sim_ = home_->velasim();
        // The USB ids the build configured.
        const Configuration config = Configuration::fromInfoPlist(
            readPlistFile(std::string(BRX_STAGE_DIR) + "/VELADEV.bundle/Contents/Info.plist")
                .value_or(json::object()));
        settings_ = std::make_unique<WrenGlobalSettings>(
            config, Folders::current(config.kiteBundleIdentifier),
            json{{"Initial Wren Version", "1.0.0"}, {"Initial Kite Version", "1.0.0"}});
        makeDirectories(settings_->appSupportDir);
        // The scanner is given paths that do not exist, and the registry schedules its work on the
        // fixture's manual main thread.
        registry_ = std::make_unique<DeviceManager>(
            *settings_, nullptr, UsbScanner("/nonexistent", "/nonexistent"), main_);
        server_ = ServerPlugin::load(std::string(BRX_STAGE_DIR) + "/VELASRV.bundle");
        ASSERT_TRUE(server_.present());
    }

    // Queued tasks run first, while the registry they may use still exists; sim_ is cleared before
    // home_ is reset because the fixture it points at belongs to the home.
    void TearDown() override {
        main_.runPending();
        registry_.reset();
        sim_ = nullptr;
        home_.reset();
    }

    void savePhones(const std::vector<Device>& phones) {
        registry_->setDevices(phones);
        ASSERT_TRUE(registry_->saveDeviceLog());
    }

    FirmwareDownEnvironment environment() {
        FirmwareDownEnvironment env;
        env.settings = settings_.get();
        env.registry = registry_.get();
        env.main = &main_;
        env.pollClock = &RealClock::shared();
        env.screens = &screens_;
        env.server = server_;
        // Each lambda reads the member when it is called, so a test can change internet_,
        // freeBytes_ or phoneConnected_ between runs and the next run sees it.
        env.internetReachable = [this] { return internet_; };
        env.freeDiskSpace = [this] { return freeBytes_; };
        env.phoneConnected = [this] { return phoneConnected_; };
        env.isKiteRunning = [] { return false; };
        // Only records the arguments and reports success.
        env.launchKite = [this](const std::vector<std::string>& args) {
            kiteLaunches_.push_back(args);
            return true;
        };
        return env;
    }

    // Runs one controller to its end; false when it did not end in time.
    bool run(FirmwareDownController::Request request, double seconds = 60) {
        controller_ = FirmwareDownController::create(environment(), std::move(request));
        finished_ = 0;
        controller_->setFinished([this] { ++finished_; });
        controller_->start();
        // Ends either when the finished callback has fired or when the time runs out; the returned
        // value tells which.
        const bool ended = main_.runUntil([this] { return finished_ > 0; }, seconds);
        // A predicate that is never true keeps the thread running for 0.1 s more, so a second
        // finished call or a late window would still be counted.
        main_.runUntil([] { return false; }, 0.1);  // nothing more may come after the end
        return ended;
    }

    // Reloads the device log from disk first, so it shows what the controller saved, not the copy
    // held in memory.
    Device* record(const std::string& imei) {
        registry_->reLoadDeviceInfoFile();
        for (auto& d : registry_->devices())
            if (d.deviceInfo.value("IMEI", "") == imei) return &d;
        return nullptr;
    }
    std::string modelFolder(const std::string& model) const {
        return joinPath(settings_->firmwarePreDownPath, model);
    }

    std::unique_ptr<brx::test::SimHome> home_;
    fs::path root_;
    VelasimFixture* sim_ = nullptr;  // the home's
    std::unique_ptr<WrenGlobalSettings> settings_;
    // clock_ has to be declared before main_, because main_ is built from it and members are
    // constructed in declaration order.
    VirtualClock clock_;
    ManualMainThread main_{clock_};
    std::unique_ptr<DeviceManager> registry_;
    ServerPlugin server_;
    RecordingScreens screens_;
    bool internet_ = true;
    bool phoneConnected_ = false;
    // The default leaves far more room than any check needs; the space tests set it to
    // kPreDownloadFreeBytes or one byte less.
    std::uint64_t freeBytes_ = 100'000'000'000;
    std::vector<std::vector<std::string>> kiteLaunches_;
    std::shared_ptr<FirmwareDownController> controller_;
    int finished_ = 0;
};

}  // namespace brx::wren::test
