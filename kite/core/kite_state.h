#pragma once
#include <atomic>
#include <condition_variable>
#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/registry/ui_device_info.h"
#include "platform/clock.h"

namespace brx::kite {

// Answers filed by location id for a flow that polls for them, each map under its own lock.
class ResultBoard {
  public:
    // A waiting flow makes room for its answer before it asks.
    void expect(const std::string& locationId, nlohmann::json placeholder) {
        std::lock_guard<std::mutex> guard(lock_);
        results_[locationId] = std::move(placeholder);
    }
    void forget(const std::string& locationId) {
        std::lock_guard<std::mutex> guard(lock_);
        results_.erase(locationId);
    }
    // Replaces an existing entry only; false when nobody waits for that location.
    bool replace(const std::string& locationId, nlohmann::json value) {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = results_.find(locationId);
        if (it == results_.end()) return false;
        it->second = std::move(value);
        changed_.notify_all();
        return true;
    }
    void file(const std::string& locationId, nlohmann::json value) {
        std::lock_guard<std::mutex> guard(lock_);
        results_[locationId] = std::move(value);
        changed_.notify_all();
    }
    // Polls the entry of the location until `ready` accepts it or `seconds` of the clock pass,
    // checking at least every `interval`; the accepted entry, none after the time is up. On a
    // real clock an answer filed meanwhile ends the wait at once.
    std::optional<nlohmann::json> await(const std::string& locationId, Clock& clock,
                                        double seconds, double interval,
                                        const std::function<bool(const nlohmann::json&)>& ready) {
        std::unique_lock<std::mutex> guard(lock_);
        const double deadline = clock.now() + seconds;
        for (;;) {
            auto it = results_.find(locationId);
            if (it != results_.end() && ready(it->second)) return it->second;
            const double left = deadline - clock.now();
            if (left <= 0) return std::nullopt;
            clock.waitOn(changed_, guard, std::min(interval, left));
        }
    }
    std::optional<nlohmann::json> get(const std::string& locationId) const {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = results_.find(locationId);
        if (it == results_.end()) return std::nullopt;
        return it->second;
    }

  private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::string, nlohmann::json> results_;
};

// The application delegate's flags that the flows and the event handler share. Flags are atomic:
// plugin worker threads read and set them while the main thread runs the flows.
struct KiteState {
    std::atomic<bool> isUpgrading{false};
    std::atomic<bool> isRepairing{false};
    std::atomic<bool> isDeviceDownloading{false};
    std::atomic<bool> isDeviceFlashing{false};
    std::atomic<bool> isWebDownloading{false};
    std::atomic<bool> webDownSkip{false};
    std::atomic<bool> isNeedChangeMTPMode{false};
    std::atomic<bool> exitAfterLogUpload{false};
    std::atomic<bool> mtpPopupMade{false};  // the MTP-mode popup has been made in this run
    std::atomic<bool> isBackupCancel{false};
    std::atomic<bool> isRestoreCancel{false};
    std::atomic<bool> isDisconnectedDevieWithUnexpectedError{false};
    std::atomic<int> typeOfFunction{0};  // 0: none; otherwise the running upgrade or repair

    ResultBoard devResult;  // location id -> device-check answer text
    ResultBoard srvResult;  // location id -> inform answer

    // The phone the user selected; read and replaced under its lock.
    UIDeviceInfo runDevice() const {
        std::lock_guard<std::mutex> guard(runDeviceLock_);
        return runDevice_;
    }
    void setRunDevice(UIDeviceInfo device) {
        std::lock_guard<std::mutex> guard(runDeviceLock_);
        runDevice_ = std::move(device);
        hasRunDevice_ = true;
    }
    // Changes fields of the run device in place, under its lock.
    void updateRunDevice(const std::function<void(UIDeviceInfo&)>& change) {
        std::lock_guard<std::mutex> guard(runDeviceLock_);
        change(runDevice_);
    }
    bool hasRunDevice() const {
        std::lock_guard<std::mutex> guard(runDeviceLock_);
        return hasRunDevice_;
    }

  private:
    mutable std::mutex runDeviceLock_;
    UIDeviceInfo runDevice_;
    bool hasRunDevice_ = false;
};

}  // namespace brx::kite
