#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "wren/install/install_package.h"
#include "wren/install/install_plugin.h"
#include "wren/install/install_screens.h"

namespace brx::wren {

// The plugin installation window's run at start-up: VELADEV.bundle, then VELASRV.bundle, each
// installed when the server's version is newer. Any failure ends the run early; start-up then
// goes on as if the plugins were current. `finished` runs on the main thread, once.
class PluginInstallFlow {
  public:
    // Window states.
    enum State : int {
        kInstallOffer = 0,
        kUpgradeOffer = 1,
        kDownloading = 2,
        kInstalling = 3,
        kComplete = 4
    };

    PluginInstallFlow(InstallEnvironment env, MainThread& main, PluginInstallScreens& screens,
                      bool newStyle, std::function<void()> finished);
    ~PluginInstallFlow();

    void start();          // main thread: state 2, index 0
    void cancelPressed();  // the right button in states 2 and 3
    int state() const { return state_; }

  private:
    void run();
    // False when the run ends here.
    bool installIndex(int index);
    void setState(int state);
    void showProgress(const std::string& type, bool unzip, double percent);
    void finish();

    InstallEnvironment env_;
    MainThread& main_;
    PluginInstallScreens& screens_;
    bool newStyle_;
    std::function<void()> finished_;
    InstallPlugin plugin_;
    std::thread worker_;
    std::atomic<int> state_{kDownloading};
    std::atomic<bool> done_{false};
};

// The Kite installation window: installs Kite when the server has a version newer than the
// installed one (or than the initial version when Kite is missing).
class KiteInstallFlow {
  public:
    enum State : int {
        kInstallOffer = 0,
        kDownloading = 1,
        kInstalling = 2,
        kComplete = 3,
        kUpgradeOffer = 5
    };
    struct Callbacks {
        std::function<void()> installKiteFinished;
        std::function<void()> openKiteAfterComplete;  // new style, check box on
        std::function<void()> terminate;              // the offer refused: Wren quits
    };

    // `upgrade`: state "UPGRADE" (else "INSTALL"); `approval`: start without asking (old style).
    KiteInstallFlow(InstallEnvironment env, MainThread& main, KiteInstallScreens& screens,
                    bool newStyle, bool upgrade, bool approval, Callbacks callbacks);
    ~KiteInstallFlow();

    void start();           // main thread
    void installPressed();  // the install button of the offers
    // The single action button: state 0 quits Wren, 1 and 2 cancel, 3 finishes (and opens Kite
    // when `openKite` and new style), 5 finishes.
    void actionPressed(bool openKite = false);
    int state() const { return state_; }

  private:
    void install();
    void setState(int state);
    void finish();

    InstallEnvironment env_;
    MainThread& main_;
    KiteInstallScreens& screens_;
    bool newStyle_, upgrade_, approval_;
    Callbacks callbacks_;
    InstallPackage package_;
    std::thread worker_;
    std::atomic<int> state_{kInstallOffer};
    std::atomic<bool> done_{false};
};

}  // namespace brx::wren
