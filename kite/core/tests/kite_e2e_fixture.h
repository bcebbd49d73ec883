// Kite's flows against the real pieces: velasim on 127.0.0.1, phonesim phones on
// pseudo-terminals, the connection service watching them and the plugins from their bundles.
// Timers run on a test-driven main thread in virtual time; waits for plugin answers in real time.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "common/usb/usb_scanner.h"
#include "kite/core/device_list.h"
#include "kite/core/kite_delegate.h"
#include "kite/core/tests/recording_screens.h"
#include "phonedock/phone_dock.h"
#include "platform/file_util.h"
#include "platform/plist.h"
#include "testing/sim_home/sim_home.h"
#include "tools/phonesim/phonesim_process.h"
#include "tools/velasim/fixture/velasim_fixture.h"

namespace brx::kite::test {

namespace fs = std::filesystem;
using nlohmann::json;

// The demonstration phone: a model velasim's built-in catalog knows, on a version it upgrades.
inline const char* kModel = "BRX-B200";
inline const char* kOldVersion = "B200XXU1AAA1/B200BRX1AAA1/B200XXU1AAA1/B200XXU1AAA1";

inline json demoPhone(const std::string& id, const std::string& imei) {
    return {{"id", id},
            {"model", kModel},
            {"imei", imei},
            {"salesCode", "BRX"},
            {"productCode", std::string(kModel) + "-ZKABRX"},
            {"version", kOldVersion},
            {"hidVersion", kOldVersion},
            {"answerDelayMs", 5},
            {"modeChangeDelayMs", 150},
            {"rebootDelayMs", 300}};
}

// velasim's catalog with the demonstration model alone, as built in: its sharing home package
// (with `home` merged into it), its factory package and `more` packages after them.
inline json demoCatalog(const json& home = json::object(), const json& more = json::array()) {
    json homePackage = {{"model", kModel},
                        {"image", "home"},
                        {"sharing", true},
                        {"from_versions", {kOldVersion}},
                        {"version", "B200XXU3CCC3/B200BRX3CCC3/B200XXU3CCC3/B200XXU3CCC3"},
                        {"os_version", "15"},
                        {"logic_option", "1"},
                        {"logic_value", "Zp4Lq8Rt2Wv6Yx0N"},
                        {"seed", 200}};
    homePackage.update(home);
    json packages = {homePackage,
                     {{"model", kModel},
                      {"image", "factory"},
                      {"sharing", true},
                      {"user_data", true},
                      {"version", "B200XXU3CCC3/B200BRX3CCC3/B200XXU3CCC3/B200XXU3CCC3"},
                      {"os_version", "15"},
                      {"logic_option", "0"},
                      {"seed", 201}}};
    for (const auto& p : more) packages.push_back(p);
    json models = json::array();
    for (const auto& p : packages) {
        const auto model = p.value("model", "");
        bool known = false;
        for (const auto& m : models) known |= m["name"] == model;
        if (!known) models.push_back({{"name", model}, {"regions", {"BRX"}}});
    }
    return {{"models", models}, {"packages", packages}};
}

class KiteE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home_->ok()) << home_->error();
        root_ = home_->root();
        fs::create_directories(home_->dataHome() / "BRXSoftwareUpdate");
        ASSERT_TRUE(home_->startVelasim(velasimCatalog_)) << home_->error();
        sim_ = home_->velasim();
        auto plist = readPlistFile(std::string(BRX_BUILD_DIR) + "/phonedock/PhoneDock.plist");
        ASSERT_TRUE(plist);
        plist_ = *plist;
    }

    void TearDown() override {
        if (delegate_) {
            main_.runPending();
            delegate_.reset();
        }
        dock_.reset();
        registry_.reset();
        sim_ = nullptr;
        home_.reset();
    }

    // Starts the phones, then Kite over them with its connection service running.
    void start(const json& phones) {
        // Each phone's own delays stand as given (no harness defaults merged in).
        ASSERT_TRUE(home_->startPhones(phones, json::object())) << home_->error();

        config_ = Configuration::fromInfoPlist(plist_);
        settings_ = std::make_unique<KiteGlobalSettings>(
            config_, Folders::current(config_.kiteBundleIdentifier));
        makeDirectories(settings_->appSupportDir);
        registry_ = std::make_unique<DeviceManager>(
            *settings_, nullptr, UsbScanner(phones_.sysfsRoot(), phones_.devRoot()), clock_);
        dock::DockConfig dockConfig;
        std::string error;
        ASSERT_TRUE(dock::DockConfig::fromInfoPlist(plist_, dockConfig, error)) << error;
        dock::PhoneDock::Options options;
        options.answerTimeout = 2.0;
        options.reprobeInterval = 0.2;
        options.modeChangeWait = 10.0;
        options.transferStallTimeout = transferStallTimeout_;
        options.jobWatchInterval = 0.05;
        options.freeSpace = [this](const std::string&) -> std::optional<std::uint64_t> {
            if (backupDiskFree_) return backupDiskFree_;
            return std::uint64_t{1} << 40;
        };
        dock_ =
            std::make_unique<dock::PhoneDock>(UsbScanner(phones_.sysfsRoot(), phones_.devRoot()),
                                              dockConfig, RealClock::shared(), center_, options);
        makeDelegate();
    }

    // A new Kite (delegate) over the same folders, registry, connection service and phones, as
    // after a restart of the application; its connection service runs.
    void makeDelegate() {
        KiteEnvironment env;
        env.settings = settings_.get();
        env.registry = registry_.get();
        env.dock = dock_.get();
        env.main = &main_;
        env.pollClock = &RealClock::shared();
        env.screens = &screens_;
        env.center = &center_;
        env.server = ServerPlugin::load(std::string(BRX_STAGE_DIR) + "/VELASRV.bundle");
        env.device = DevicePlugin::load(std::string(BRX_STAGE_DIR) + "/VELADEV.bundle");
        ASSERT_TRUE(env.server.present() && env.device.present());
        env.internetReachable = [this] { return internet_; };
        env.freeDiskSpace = [this] { return freeBytes_; };
        env.backupBaseFolder = (root_ / "backups").string();
        env.kiteVersion = "1.0.0";
        env.wrenVersion = "1.0.0";
        env.procRoot = procRoot_;
        delegate_ = std::make_unique<KiteDelegate>(std::move(env));
        if (launch_)
            launched_ = delegate_->applicationDidFinishLaunching();
        else
            delegate_->setupPhoneDock();
    }

    std::string location(const std::string& id) {
        auto state = phones_.phoneState(id);
        return state ? state->value("location", "") : std::string();
    }
    // Pumps the main thread until the condition holds (real seconds).
    bool pumpUntil(const std::function<bool()>& done, double seconds = 60) {
        return main_.runUntil(done, seconds);
    }
    // As pumpUntil, for conditions on outside state (phonesim, velasim) that no main-thread task
    // announces: checked at least every 50 ms instead of only after a task.
    bool pumpPolling(const std::function<bool()>& done, double seconds = 60) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end)
            if (main_.runUntil(done, 0.05)) return true;
        return done();
    }
    bool listed(const std::string& loc) {
        for (const auto& c : screens_.callsNamed("addDeviceItem"))
            if (c["entry"]["ui_locationId"] == loc) return true;
        return false;
    }
    bool sawStatus(const std::string& key) {
        for (const auto& s : screens_.statuses())
            if (s == key) return true;
        return false;
    }
    std::vector<json> velasimLogs() {
        auto logs = sim_->logs();
        return logs && logs->is_array() ? std::vector<json>(logs->begin(), logs->end())
                                        : std::vector<json>{};
    }
    std::vector<json> requestsTo(const std::string& path) {
        std::vector<json> out;
        if (auto all = sim_->requests())
            for (const auto& r : *all)
                if (r.value("path", "").find(path) != std::string::npos) out.push_back(r);
        return out;
    }

    // The firmware downloads velasim served (the development and the production endpoint).
    std::vector<json> downloadRequests() {
        auto out = requestsTo("/ZUV_DownloadBinary.do");
        for (auto& r : requestsTo("/ZUV_DownloadBinaryForMass.do")) out.push_back(r);
        return out;
    }
    // Starts the phones, picks `id` on the upgrade screen and waits until its upgrade is offered.
    // Returns the phone's location id (empty when it was never offered).
    std::string offerUpgrade(const json& phones, const std::string& id) {
        start(phones);
        const auto loc = location(id);
        if (loc.empty() || !pumpUntil([&] { return listed(loc); }, 30)) return {};
        delegate_->chooseDevice(loc, true);
        if (!pumpUntil([&] { return sawStatus("Kite_StatusUpgradeAvailable"); }, 40)) return {};
        return loc;
    }
    // Pumps until the run ends in success or a failure shown to the user.
    bool runEnded(double seconds = 120) {
        return pumpUntil(
            [&] { return sawStatus("Kite_StatusUpdateSuccessful") || screens_.saw("flowFailed"); },
            seconds);
    }
    // The result codes of the download logs velasim accepted, oldest first.
    std::vector<std::string> logCodes() {
        std::vector<std::string> out;
        for (const auto& log : velasimLogs()) {
            const auto& fields = log.value("fields", json::object());
            auto it = fields.find("LOG_RESULT_CODE");
            out.push_back(it != fields.end() && it->is_string() ? it->get<std::string>() : "?");
        }
        return out;
    }
    // The phone's registry record as saved on disk (a copy; empty model when there is none).
    Device savedRecord(const std::string& imei) { return savedRecord(kModel, imei); }
    Device savedRecord(const std::string& model, const std::string& imei) {
        registry_->reLoadDeviceInfoFile();
        const Device* record = findRecord(*registry_, model, imei);
        return record ? *record : Device{};
    }
    // The files in the model's folder of the home-image cache.
    std::vector<std::string> cachedFiles() {
        std::vector<std::string> out;
        const fs::path folder = fs::path(settings_->firmwareDownDir) / kModel;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // The scratch home (HOME and XDG folders, velasim, phonesim): the shared harness, made with
    // the fixture so that phones_ can refer to its phonesim for the whole test.
    std::unique_ptr<brx::test::SimHome> home_ = std::make_unique<brx::test::SimHome>("kite_e2e");
    fs::path root_;
    // The catalog velasim serves (set it in the test's constructor); null: the built-in one.
    json velasimCatalog_;
    json plist_;
    VelasimFixture* sim_ = nullptr;  // the harness's
    // The harness's phonesim (valid while home_ is).
    PhonesimProcess& phones_ = home_->phones();
    Configuration config_;
    std::unique_ptr<KiteGlobalSettings> settings_;
    VirtualClock clock_{1'765'000'000.0};
    ManualMainThread main_{clock_};
    NotificationCenter center_;
    std::unique_ptr<DeviceManager> registry_;
    std::unique_ptr<dock::PhoneDock> dock_;
    RecordingScreens screens_;
    std::unique_ptr<KiteDelegate> delegate_;
    bool internet_ = true;
    // With `launch_`, start() runs the launch steps (over `procRoot_`) instead of only starting
    // the connection service; `launched_` is their answer.
    bool launch_ = false;
    bool launched_ = false;
    std::string procRoot_ = "/proc";
    std::uint64_t freeBytes_ = 20'000'000'000ULL;
    // The connection service ends a backup or restore that moved no byte this long (seconds).
    double transferStallTimeout_ = 30.0;
    // The free bytes the connection service sees on the backups' disk (a terabyte when unset).
    std::optional<std::uint64_t> backupDiskFree_;
};

}  // namespace brx::kite::test
