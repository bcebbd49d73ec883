#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/usb/usb_detector.h"
#include "platform/clock.h"
#include "wren/install/install_plugin.h"

namespace brx::wren {

// The windows of the phone-access offer; the tray implements them. Main thread.
class PhoneAccessScreens {
  public:
    virtual ~PhoneAccessScreens() = default;
    // "WREN_PhoneAccessAsk": true for "WREN_PhoneAccessInstall", false for "WREN_UpgradeLater"
    // (also Escape and the close box).
    virtual bool askInstallPhoneAccess() = 0;
    // A one-button window with the outcome; returns when the user pressed OK.
    virtual void showPhoneAccessResult(const std::string& key,
                                       const std::vector<std::string>& arguments) = 0;
};

// What the offer works with. Every member must outlive it.
struct PhoneAccessEnvironment {
    MainThread* main = nullptr;
    PhoneAccessScreens* screens = nullptr;
    // Whether the package manager owns the installation (its rules are in place already).
    bool packageManaged = false;
    // Whether this user may open the phone's port: false only when the system refuses for lack
    // of permission. The default asks the system (access(2) for reading and writing).
    std::function<bool(const std::string& path)> mayOpen;
    // Installs the access rules (the driver package from the application server through the
    // privileged helper); on a worker thread; 0 when installed, else the installer's code.
    std::function<int()> installRules;
};

// A phone the user cannot open is useless to Kite and Wren: without the udev rules only root may
// use it. When a phone arrives whose port this user may not open, the offer asks once per run
// whether to install the rules (an administrator password is asked by the system), installs them
// and says how it went and what to do next. A package-managed installation brings its rules
// itself: there it only explains. Main thread, except the installation.
class PhoneAccessOffer final : public UsbDetectorDelegate {
  public:
    explicit PhoneAccessOffer(PhoneAccessEnvironment env);
    ~PhoneAccessOffer() override;
    PhoneAccessOffer(const PhoneAccessOffer&) = delete;
    PhoneAccessOffer& operator=(const PhoneAccessOffer&) = delete;

    // The ports of the phones that arrived (empty paths are skipped).
    void phonesArrived(const std::vector<std::string>& paths);
    // The USB watch's report: the same.
    void deviceDetected(const std::vector<std::string>& paths,
                        const std::vector<std::uint32_t>&) override {
        phonesArrived(paths);
    }
    bool installing() const { return installing_; }

  private:
    void installed(int code);

    PhoneAccessEnvironment env_;
    bool offered_ = false;
    bool installing_ = false;
    std::shared_ptr<std::atomic<bool>> alive_;
    std::thread worker_;
};

// The access rules from the application server: the "driver" package queried, downloaded and
// installed through the privileged helper. 0 when installed; otherwise the package query's or
// the installer's failure code (-9: the administrator prompt was dismissed). Blocks.
int installDriverPackageFromServer(const InstallEnvironment& env);

}  // namespace brx::wren
