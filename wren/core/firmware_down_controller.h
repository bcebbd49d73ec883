#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/registry/wren_device_manager.h"
#include "common/settings/global_settings.h"
#include "platform/clock.h"
#include "platform/result_board.h"
#include "vela/common/plugin_host.h"
#include "wren/core/wren_screens.h"
#include "common/registry/package_check.h"

namespace brx::wren {

// What the firmware check and pre-download work with. Every member must outlive the controller.
struct FirmwareDownEnvironment {
    const WrenGlobalSettings* settings = nullptr;
    DeviceManager* registry = nullptr;
    MainThread* main = nullptr;
    // The clock of the waits for the server's answers (30 rounds of 1 s).
    Clock* pollClock = nullptr;
    WrenScreens* screens = nullptr;
    ServerPlugin server;  // the controller's own instance
    // The route check (quick, main thread) and, for a check the user started, whether the
    // firmware server answers a bounded request (a worker thread; none: not asked).
    std::function<bool()> internetReachable;
    std::function<bool()> serverAnswers;
    std::function<std::uint64_t()> freeDiskSpace;  // bytes free where Kite keeps its packages
    std::function<bool()> phoneConnected;          // a supported phone is on USB now
    std::function<bool()> isKiteRunning;
    // Starts Kite with the arguments; false when it could not be started.
    std::function<bool(const std::vector<std::string>& arguments)> launchKite;
};

// Free bytes a pre-download needs.
inline constexpr std::uint64_t kPreDownloadFreeBytes = 15'000'000'000;
// The carrier's buyer code sent with every firmware question.
inline constexpr const char* kBuyerCode = "BX";

// One run of the firmware check and pre-download: the periodic check (silent), the interactive
// check from the menu, or the check for the phone the bootstrap installer just set up. It asks
// the server plugin about the registry's phones, downloads the newest firmware into the
// pre-download folder beside an information file that Kite reads, and reports the end of the run
// exactly once. Windows are calls on WrenScreens on the main thread; the server questions and
// the start of each download run on a worker thread. Create it with create() and keep it until
// it has finished; a worker still on its way keeps it alive after that.
class FirmwareDownController : public std::enable_shared_from_this<FirmwareDownController> {
  public:
    struct Request {
        std::string state = "NORMAL";                  // passed on to Kite
        std::optional<std::vector<std::string>> info;  // "model:IMEI" entries; none: every phone
        bool silent = false;
        std::string caller;  // "BOOTSTRAP" or empty
    };
    static constexpr double kAnswerSeconds = 30.0;
    static constexpr double kAnswerPoll = 1.0;

    static std::shared_ptr<FirmwareDownController> create(FirmwareDownEnvironment env,
                                                          Request request);
    ~FirmwareDownController();

    // firmwareDownFinished: called once, on the main thread, at the end of the run.
    void setFinished(std::function<void()> finished) { finished_ = std::move(finished); }
    // Starts the run (the window was loaded); main thread.
    void start();

    // The user's Cancel in the progress window, or Wren cancelling (Kite starts, Wren quits).
    void downloadCancel();
    void processDownloadCancel() { downloadCancel(); }
    // A silent download shows its progress window from now on.
    void displayDownloadStat();
    bool isDownloading() const { return isDownloading_; }
    bool isFinished() const { return ended_; }
    // The code of the error that ended the run, none when it ended otherwise.
    std::optional<int> errorCode() const { return errorCode_; }
    // What the check found, by phone name (main thread, after the run): for wrenctl's words.
    struct Findings {
        std::vector<std::string> newer;              // newer software offered
        std::vector<std::string> downloadedAlready;  // the newest is kept already
        bool upToDate = false;                       // a phone runs the newest
        bool notAvailable = false;                   // a phone the server offers nothing for
        bool skippedInDownloadMode = false;
    };
    Findings findings() const {
        return {namesOf(firmUpAvailableDeviceInfo), downloadedAlreadyDevices, isUpToDateDevice,
                isNotAvailDevice, skippedInDownloadMode_.load()};
    }

    // The names as messages show them: "A", "A & B", "A, B & C".
    static std::string joinDeviceNames(const std::vector<std::string>& names);
    // The server's answer as the number that an error reports (0 when none).
    static int answerCode(const std::optional<nlohmann::json>& answer);

    // Plugin events (any thread).
    void onPluginEvent(std::int32_t tag, const nlohmann::json& value1,
                       const nlohmann::json& value2);

  private:
    struct Candidate {
        Device device;
        std::string imei;  // the key of its questions
    };
    // A phone that needs a download: its record, its IMEI and the newest version.
    struct Needed {
        Device device;
        std::string imei;
        std::string newest;
    };

    FirmwareDownController(FirmwareDownEnvironment env, Request request);
    void checkFirmware();
    void serverAnswered(bool answers);
    void askAboutNetwork();
    // Runs `work` on a detached worker thread that holds a reference to the controller.
    void runWorker(std::function<void()> work);
    void checkThread();
    // One device's answer, applied to the registry on the main thread; false to stop the check.
    bool takeAnswer(const Candidate& candidate, const std::optional<nlohmann::json>& answer,
                    std::optional<predownload::PackageCheck> kept);
    void checkFinished();
    void downloadFirmware();
    void downloadThread();
    void processDownloadSuccess(const std::string& path);
    void afterDownloadDidFinish();
    void upgradeDeviceNow();
    void downloadErrorOccured(int code);
    void notEnoughSpace();
    // Asks the plugin to stop the download of `key`; keeps the cancel when it has none yet.
    void cancelDownload(const std::string& key);
    void end();

    std::optional<nlohmann::json> queryFirmware(const Device& device, const std::string& key,
                                                bool usingImei);
    std::vector<Candidate> candidates();
    bool isLatestBinaryExist(const Device& device, const std::string& latest) const;
    // The package kept for the phone (its record's file name in the model's folder), empty when
    // the names would lead elsewhere.
    std::string keptPackagePath(const Device& device) const;
    // The kept package checked against the answer, when the answer names the version it holds.
    std::optional<predownload::PackageCheck> keptPackageCheck(
        const Device& device, const std::optional<nlohmann::json>& answer) const;
    std::string modelFolder(const std::string& model) const;
    std::vector<std::string> namesOf(const std::vector<Needed>& list) const;

    FirmwareDownEnvironment env_;
    Request request_;
    std::shared_ptr<VelaPluginCallback> callback_;
    std::function<void()> finished_;
    ResultBoard srvResult_;

    // Main-thread state.
    std::vector<Needed> firmUpAvailableDevices;     // one per distinct newest version
    std::vector<Needed> firmUpAvailableDeviceInfo;  // every device that needs a download
    std::vector<std::string> downloadedAlreadyDevices;
    size_t currentFirmDownIndex = 0;
    bool isNotAvailDevice = false;
    bool isUpToDateDevice = false;
    // A phone last seen by Kite was passed over: it was in download mode (no software to check).
    std::atomic<bool> skippedInDownloadMode_{false};
    bool progressShown_ = false;
    std::string curDownBinVersion;
    std::atomic<bool> isDownloading_{false};
    std::atomic<bool> isDownloadCancel_{false};
    // A cancel that found no download to stop (the server had not answered the download's first
    // request yet): sent again on the download's first progress.
    std::atomic<bool> cancelPending_{false};
    std::atomic<bool> ended_{false};
    std::string curDownKey;  // written before each download starts, read by a cancel
    std::optional<int> errorCode_;
};

}  // namespace brx::wren
