#pragma once
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/registry/ui_device_info.h"
#include "platform/clock.h"
#include "platform/result_board.h"

namespace brx::kite {

using brx::ResultBoard;

// The application delegate's flags that the flows and the event handler share. Flags are atomic:
// plugin worker threads read and set them while the main thread runs the flows.
struct KiteState {
    std::atomic<bool> isUpgrading{false};
    std::atomic<bool> isRepairing{false};
    std::atomic<bool> isDeviceDownloading{false};
    std::atomic<bool> isDeviceFlashing{false};
    std::atomic<bool> isWebDownloading{false};
    // The user's cancel found no download running yet (the server plugin still asks the server
    // for it): it is sent again on the download's first progress.
    std::atomic<bool> webDownloadCancelPending{false};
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
