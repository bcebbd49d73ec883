// A phonesim with phones, and a PhoneDock watching it, for the integration tests.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/usb/usb_scanner.h"
#include "phonedock/phone_dock.h"
#include "platform/file_util.h"
#include "platform/plist.h"
#include "testing/sim_home/sim_home.h"
#include "tools/phonesim/phonesim_process.h"

namespace brx::dock::test {

namespace fs = std::filesystem;
using nlohmann::json;

// The service's notifications as they arrive, with the thread they came on.
class Recorder {
  public:
    explicit Recorder(NotificationCenter& center) : center_(center) {
        for (const char* name : {kDeviceUpdateMsg, kNotiProgress, kNotiResult})
            ids_.push_back(center.addObserver(name, [this](const Notification& n) {
                std::lock_guard lock(mutex_);
                seen_.push_back({n.name, n.userInfo, std::this_thread::get_id()});
                cv_.notify_all();
                if (onNotice_) onNotice_(n);
            }));
    }
    ~Recorder() {
        for (auto id : ids_) center_.removeObserver(id);
    }
    struct Seen {
        std::string name;
        json userInfo;
        std::thread::id thread;
    };
    // Waits for a "DeviceUpdateMsg" of the location with the state, after the `from`-th notice.
    bool waitForState(const std::string& loc, int state, double seconds = 10, size_t from = 0) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            for (size_t i = from; i < seen_.size(); ++i)
                if (seen_[i].name == kDeviceUpdateMsg && seen_[i].userInfo["LocationId"] == loc &&
                    seen_[i].userInfo["ConnectState"] == state)
                    return true;
            return false;
        });
    }
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<int> states(const std::string& loc) {
        std::vector<int> out;
        for (const auto& s : seen())
            if (s.name == kDeviceUpdateMsg && s.userInfo["LocationId"] == loc)
                out.push_back(s.userInfo["ConnectState"].get<int>());
        return out;
    }
    std::vector<int> results() {
        std::vector<int> out;
        for (const auto& s : seen())
            if (s.name == kNotiResult) out.push_back(s.userInfo["ProcessState"].get<int>());
        return out;
    }
    size_t size() {
        std::lock_guard lock(mutex_);
        return seen_.size();
    }
    // Runs on the posting thread for every notice, e.g. to cancel as a user would.
    void setOnNotice(std::function<void(const Notification&)> f) {
        std::lock_guard lock(mutex_);
        onNotice_ = std::move(f);
    }

  private:
    NotificationCenter& center_;
    std::vector<NotificationCenter::ObserverId> ids_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Seen> seen_;
    std::function<void(const Notification&)> onNotice_;
};

class DockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = std::make_unique<brx::test::SimHome>("dock");
        ASSERT_TRUE(home_->ok()) << home_->error();
        dir_ = home_->root();
        auto plist = readPlistFile(std::string(BRX_BUILD_DIR) + "/phonedock/PhoneDock.plist");
        ASSERT_TRUE(plist);
        plist_ = *plist;
        std::string error;
        ASSERT_TRUE(DockConfig::fromInfoPlist(plist_, config_, error)) << error;
    }
    void TearDown() override {
        dock_.reset();
        home_.reset();
    }

    // Starts phonesim with the phones (short delays unless a phone says otherwise) and a dock
    // watching it, running.
    void start(const json& phones, bool run = true) {
        ASSERT_TRUE(home_->startPhones(phones)) << home_->error();
        dock_ = std::make_unique<PhoneDock>(UsbScanner(sim().sysfsRoot(), sim().devRoot()),
                                            config_, clockFor(), center_, dockOptions());
        dock_->setDefaultAppDataPath((dir_ / "appdata").string());
        // The repair ids come from the host's Info.plist, as the assistant passes them.
        dock_->setEmergencyDevices(
            productIdsFromPlist(plist_.value("Supported Device Repair Modem PID", json())));
        if (run) {
            ASSERT_TRUE(dock_->runPhoneDock());
        }
    }
    // The service's options; a test may shorten the transfer time-out.
    virtual PhoneDock::Options dockOptions() {
        PhoneDock::Options options;
        options.answerTimeout = 1.0;
        options.reprobeInterval = 0.2;
        options.modeChangeWait = 5.0;
        return options;
    }
    virtual Clock& clockFor() { return RealClock::shared(); }
    PhonesimProcess& sim() { return home_->phones(); }
    std::string location(const std::string& id) {
        auto state = sim().phoneState(id);
        return state ? state->value("location", "") : std::string();
    }
    std::string storageFolder(const std::string& id) {
        return home_->storageFolder(id).string();
    }
    // "mtp <id> data": one JSON object per user-data file (category, path, size, crc32).
    std::vector<json> phoneData(const std::string& id) {
        std::vector<json> out;
        auto lines = sim().control("mtp " + id + " data");
        if (lines)
            for (const auto& l : *lines) out.push_back(json::parse(l));
        return out;
    }

    std::unique_ptr<brx::test::SimHome> home_;
    fs::path dir_;
    json plist_;
    DockConfig config_;
    NotificationCenter center_;
    Recorder recorder_{center_};
    std::unique_ptr<PhoneDock> dock_;
};

}  // namespace brx::dock::test
