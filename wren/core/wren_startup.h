#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/settings/app_settings.h"
#include "common/settings/global_settings.h"
#include "platform/clock.h"
#include "wren/core/wren_screens.h"

namespace brx::wren {

// The caller convention of the launch arguments: "CALLER:", "MESSAGE:" ... "MESSAGE4:".
struct CallerArguments {
    std::string caller, callerMessage, callerMessage2, callerMessage3, callerMessage4;
    bool isBootstrap() const { return caller == "BOOTSTRAP"; }
};
// Reads the arguments (other arguments are ignored) and logs each value taken.
CallerArguments parseLaunchArguments(const std::vector<std::string>& arguments);

// The model's features from the model-information query.
struct ModelFeatures {
    std::string driver, wren, kite, ksk, kskUrl;
};

// What the start-up works with; every member must outlive it.
struct StartupEnvironment {
    const WrenGlobalSettings* settings = nullptr;
    MainThread* main = nullptr;
    WrenScreens* screens = nullptr;
    std::function<bool()> internetReachable;
    std::function<std::uint64_t()> freeDiskSpace;
    // The device list text at the device-list endpoint; none when the fetch failed.
    std::function<std::optional<std::string>(const std::string& url)> fetch;
    // The model-information query (30 s at most); none when it failed or timed out.
    std::function<std::optional<ModelFeatures>(const std::string& model)> queryModel;
    // The user's options as loaded (or created): the menu's check marks follow them.
    std::function<void(const AppSettings&)> settingsLoaded;
    // The plugin and Kite checks that follow (they install what is missing or old).
    std::function<void(bool newStyleWindows)> installPlugin;
    std::function<void()> terminate;
};

// Wren's launch: the device list, the connectivity timer (5 s; the fifth failure ends Wren), and
// then the start-up: free space, the user's options, the caller, the bootstrap's model question,
// and the plugin check. Main thread only.
class WrenStartup {
  public:
    static constexpr double kInternetInterval = 5.0;
    static constexpr int kInternetAttempts = 5;
    static constexpr std::uint64_t kMinimumFreeBytes = 100'000'000;

    WrenStartup(StartupEnvironment env, CallerArguments caller)
        : env_(std::move(env)), caller_(std::move(caller)) {}
    ~WrenStartup();

    // applicationDidFinishLaunching: starts the connectivity timer (it fires at once) and stores
    // the device list.
    void applicationDidFinishLaunching();
    void checkInternetConnection();
    void startUp();
    // Writes "ModelName.xml" with the device list; false when the fetch or the write failed (an
    // existing file is then kept).
    bool fetchDeviceList();

    const AppSettings& appSettings() const { return appSettings_; }
    const std::optional<ModelFeatures>& modelFeatures() const { return features_; }
    bool isNeedShowNewWindow() const { return newStyleWindows_; }
    bool started() const { return started_; }

  private:
    StartupEnvironment env_;
    CallerArguments caller_;
    MainThread::TimerId internetTimer_ = 0;
    std::uint8_t internetFailures_ = 0;
    AppSettings appSettings_;
    std::optional<ModelFeatures> features_;
    bool newStyleWindows_ = true;
    bool started_ = false;
};

}  // namespace brx::wren
