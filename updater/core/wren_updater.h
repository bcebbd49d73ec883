#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/settings/global_settings.h"
#include "platform/clock.h"
#include "updater/core/package_installer.h"
#include "updater/core/update_arguments.h"

namespace brx::updater {

inline constexpr const char* kUnexpectedError = "Unexpected error occurred";
// The alert after a failed install: which download could not be installed, and whether the
// versions installed before are back.
std::string installFailureMessage(const std::string& zipName, bool restored);
inline constexpr const char* kInstalledMessage = "The update is installed. Wren has been started.";
inline constexpr const char* kCancellingMessage = "Cancelling...";
// How long the window shows the outcome of a successful install before the updater ends.
inline constexpr double kOutcomeSeconds = 3.0;

// The updater's window, as the flow sees it. Called on the main thread only.
class UpdaterScreens {
  public:
    virtual ~UpdaterScreens() = default;
    // The window (still hidden): "Installing...", the yes and no buttons hidden, the third
    // button titled "Cancel", the bar at 0.
    virtual void initUI() = 0;
    virtual void showWindow() = 0;
    virtual void setProgress(double value) = 0;  // 0 to 100
    // The install is being undone: the message, the Cancel button disabled.
    virtual void showCancelling(const std::string& message) = 0;
    // The install succeeded: the message, the bar full, the third button titled "Close".
    virtual void showOutcome(const std::string& message) = 0;
    // The modal "Warning" alert with one "Close" button; returns once it is closed.
    virtual void alertWithMessage(const std::string& message) = 0;
};

// Everything the flow reaches outside itself.
struct UpdaterEnvironment {
    MainThread* main = nullptr;
    UpdaterScreens* screens = nullptr;
    // Whether a program of the bundle with that identifier runs.
    std::function<bool(const std::string& bundleIdentifier)> isRunning;
    // Starts the application at that path, detached, without arguments.
    std::function<bool(const std::string& applicationPath)> launch;
    // Ends the program (after the current main-thread task).
    std::function<void()> quit;
    // Called on the install thread before it touches anything (may be empty): a test holds the
    // install there to see the window while it runs.
    std::function<void()> installStarting;
    // Tests only: each step of the install that leaves something on disk (PackageInstaller's).
    std::function<void(const std::string&)> installStep;
    InstallPrograms programs;
    std::string version;  // the updater's own CFBundleShortVersionString
};

// The updater's application delegate: waits for Wren to be gone, checks the hand-over, installs
// the downloaded zips on a thread of its own while a timer moves the bar, and starts Wren again.
class WrenUpdater {
  public:
    WrenUpdater(WrenUpdaterGlobalSettings settings, UpdaterEnvironment env);
    ~WrenUpdater();  // waits for the install thread
    WrenUpdater(const WrenUpdater&) = delete;
    WrenUpdater& operator=(const WrenUpdater&) = delete;

    // `arguments` without the program name.
    void applicationDidFinishLaunching(std::vector<std::string> arguments);
    // The window's third button (Cancel, or Close once installed) and its title-bar close:
    // while waiting for Wren it quits; during the install it cancels it (everything installed so
    // far is put back and the old Wren starts); after success it quits at once.
    void closeInstallation();
    // The session ends (SIGTERM at logout, SIGHUP): the zip being unpacked is finished, then the
    // whole update is rolled back as after a Cancel; waiting or done, the updater just ends.
    void terminate();

    bool installSuccess() const { return installSuccess_; }
    double progressVal() const { return progressVal_; }
    const UpdateArguments& arguments() const { return arguments_; }
    std::string tmpFolder() const;

  private:
    void lookForWren(int look);
    void startInstallation();
    bool verifyIinstallation();
    void installProgress();
    void WrenInstall();
    void installEnded(bool ok);
    void installSoftwareSuccess();
    void failToInstallSoftware(bool restored);
    void installCancelled();
    void deleteDownloads();
    void startWren();
    void finish();

    WrenUpdaterGlobalSettings settings_;
    UpdaterEnvironment env_;
    std::vector<std::string> launchArguments_;
    UpdateArguments arguments_;
    MainThread::TimerId lookTimer_ = 0;
    MainThread::TimerId timerForProgress_ = 0;
    std::thread installThread_;
    // Made and filled on the install thread; used on the main thread once that thread is joined.
    std::unique_ptr<PackageInstaller> installer_;
    std::atomic<bool> cancelRequested_{false};
    std::string failedZip_;  // written by the install thread before it posts its result
    MainThread::TimerId outcomeTimer_ = 0;
    bool installRunning_ = false;  // main thread: from the thread's start to its result
    double progressVal_ = 0;
    bool installSuccess_ = false;
    bool wrenStarted_ = false;
    bool finished_ = false;
};

}  // namespace brx::updater
