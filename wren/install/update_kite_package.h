#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "wren/install/install_package.h"
#include "wren/install/install_plugin.h"
#include "wren/install/install_screens.h"

namespace brx::wren {

// One piece of software with a newer version on the server: a package ("wren", "kite") with
// {"packageType","localVersion","serverVersion","packageName","packageUrl"} or a plugin with
// {"pluginType","localVersion","serverVersion","pluginName"}.
struct UpdateItem {
    bool plugin = false;
    nlohmann::json info;
    std::string fileName() const;
    std::string serverVersion() const;
    UpdatePiece piece() const;
};

struct UpdateEnvironment {
    InstallEnvironment install;
    MainThread* main = nullptr;
    UpdateScreens* screens = nullptr;
    // The route check (every check, on the main thread: it is quick) and, for a check the user
    // started, whether the application server answers a bounded request (on the worker; none:
    // not asked).
    std::function<bool()> internetReachable;
    std::function<bool()> serverAnswers;
};

// The software update check: asks for newer versions of Wren, Kite and the two plugins, downloads
// what is newer into the temporary folder for Wren Updater, and asks whether to install now.
// `finished` gets the zip names and versions (both empty when nothing is to be installed, on
// "later", on cancel and on errors) on the main thread, exactly once.
class UpdateKitePackage {
  public:
    using Finished = std::function<void(const std::vector<std::string>& fileNames,
                                        const std::vector<std::string>& versions, bool silent)>;
    enum Error : int { kQueryFailed = 0, kNoNetwork = 4 };

    UpdateKitePackage(UpdateEnvironment env, bool silentMode, Finished finished);
    ~UpdateKitePackage();  // cancels and waits for the worker
    UpdateKitePackage(const UpdateKitePackage&) = delete;
    UpdateKitePackage& operator=(const UpdateKitePackage&) = delete;

    // Main thread: starts the check.
    void checkSoftwareUpdate();
    // Any thread: the progress window's Cancel.
    void downloadCancel();

    // The items found newer, in the order of the check (filled before the downloads start).
    std::vector<UpdateItem> upgradePackageInfo() const;

  private:
    void queryKitePackageUpdate();  // worker thread
    bool downloadZUV(const UpdateItem& item);
    void deleteDownloads();
    void finish(std::vector<std::string> files, std::vector<std::string> versions);
    void errorOccured(int code);
    // Worker: asks the user while the server does not answer; false when they gave up.
    bool waitForServer();

    UpdateEnvironment env_;
    bool silent_;
    Finished finished_;
    InstallPackage package_;
    InstallPlugin plugin_;
    std::thread worker_;
    mutable std::mutex mutex_;
    std::vector<UpdateItem> items_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> done_{false};
    // The code of the failed download, when it gave one: set by the worker, and by a cancel on the
    // main thread (the installer reports the cancel on the calling thread).
    std::atomic<int> downloadError_{0};
};

// The arguments Wren Updater takes: "CALLER:WREN", "MESSAGE:a:b", "MESSAGE2:1:2",
// "MESSAGE3:SILENTMODE" (or "VERBOSEMODE").
std::vector<std::string> wrenUpdaterArguments(const std::vector<std::string>& fileNames,
                                              const std::vector<std::string>& versions,
                                              bool silent);
// Why Wren Updater would refuse to install these downloads, in plain words; empty when it takes
// them: every name is a plain file name present in the temporary folder, and the installation is
// not the package manager's.
std::string wrenUpdaterRefusal(const WrenGlobalSettings& settings,
                               const std::vector<std::string>& fileNames);
// Starts Wren Updater with those arguments through `launch` (bundle path, arguments); false when
// the lists are empty (nothing to install) or the launch failed.
bool launchWrenUpdater(
    const WrenGlobalSettings& settings, const std::vector<std::string>& fileNames,
    const std::vector<std::string>& versions, bool silent,
    const std::function<bool(const std::string&, const std::vector<std::string>&)>& launch);

}  // namespace brx::wren
