#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/settings/global_settings.h"
#include "driver/driver_installer.h"
#include "platform/clock.h"
#include "wren/install/install_http.h"
#include "wren/install/unpacker.h"

namespace brx::wren {

// What the installers work with; every member must outlive them.
struct InstallEnvironment {
    const WrenGlobalSettings* settings = nullptr;
    Clock* clock = nullptr;
    Unpacker::Tools tools;
    // The package service ("<base>/device/data?name=", "<base>/app/list2"); it runs beside the
    // device list service, so the default is that service's scheme, host and port.
    std::string packageServiceBase;
    // The driver's privileged install (driver/driver_installer.h).
    driver::DriverPaths driverPaths;
    driver::DriverIds driverIds;
};

// "scheme://host[:port]" of a URL.
std::string urlBase(const std::string& url);

// Keeps the plugin bundles present and current: version query, download session, resumable
// download of the zip into the temporary folder and the unpack into the application-support
// folder. Every operation runs on a thread of its own and reports through the event sink, on
// that thread.
class InstallPlugin {
  public:
    enum Tag : int {
        kVersion = 0,        // value 2: {"pluginType","localVersion","serverVersion","pluginName"}
        kVersionFailed = 1,  // -1
        kInstalled = 2,      // null
        kDownloaded = 3,     // null
        kDownloadProgress = 4,
        kUnzipProgress = 5,
        kFailed = 6,  // one of the codes below
    };
    enum Failure : int {
        kSessionFailed = -1,
        kDownloadIncomplete = -3,
        kWriteFailed = -4,
        kUnzipFailed = -5,
        kCancelledDownloading = -6,
        kCancelledUnzipping = -7,
    };
    // (tag, value 1 = the plugin type, value 2)
    using InstallPluginEvent =
        std::function<void(int tag, const std::string& pluginType, const nlohmann::json& value)>;

    explicit InstallPlugin(InstallEnvironment env);
    ~InstallPlugin();  // waits for the running operation
    InstallPlugin(const InstallPlugin&) = delete;
    InstallPlugin& operator=(const InstallPlugin&) = delete;

    // The server's name of plugin index 0 ("MAC VDM") and 1 ("MAC VSM"); none otherwise.
    static std::optional<std::string> pluginTypeString(int index);
    // The installed version of the plugin of that type (its Info.plist, else the initial one).
    std::string localVersion(const std::string& pluginType) const;
    // "1" in the test service mode, else "2".
    std::string accessMode() const;

    // param {"pluginType","localVersion","mode"}
    void checkPluginInfo(InstallPluginEvent callback, const nlohmann::json& param);
    // param {"pluginType","localVersion","serverVersion","pluginName","mode"}
    void installPlugin(InstallPluginEvent callback, const nlohmann::json& param);
    void downloadPlugin(InstallPluginEvent callback, const nlohmann::json& param);
    // param {"pluginType","serverVersion","localVersion","pluginName"}
    void unzipPlugin(InstallPluginEvent callback, const nlohmann::json& param);
    void installPluginCancel();

    // The same work on the caller's thread (the update check runs them in sequence).
    void checkPluginInfoProc(const InstallPluginEvent& callback, const nlohmann::json& param);
    void installPluginProc(const InstallPluginEvent& callback, const nlohmann::json& param,
                           bool unzip);
    void unzipPluginProc(const InstallPluginEvent& callback, const nlohmann::json& param);

    int installStep() const { return installStep_; }

  private:
    void run(std::function<void()> work);
    void send(int tag, const nlohmann::json& value);
    bool queryPlugin();
    bool downloadApplicationInit();
    bool downloadPlugin();
    int unzip();
    void begin(const InstallPluginEvent& callback, const nlohmann::json& param);
    void takeParam(const nlohmann::json& param);

    InstallEnvironment env_;
    Unpacker unpacker_;
    std::mutex threadsMutex_;
    std::vector<std::thread> threads_;

    std::mutex fieldsMutex_;  // held by the running operation
    std::mutex eventMutex_;   // delegate and type, which a cancel reads
    InstallPluginEvent delegate_;
    std::string pluginType_, pluginName_, localVersion_, serverVersion_, mode_;
    std::atomic<int> installStep_{0};
    std::atomic<bool> cancelDownload_{false};
};

}  // namespace brx::wren
