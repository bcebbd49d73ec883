#pragma once
#include <memory>
#include <string>

#include "common/registry/kite_device_manager.h"
#include "common/settings/global_settings.h"
#include "kite/core/kite_delegate.h"
#include "phonedock/phone_dock.h"
#include "platform/desktop_bus.h"
#include "platform/plist.h"

namespace brx::kite {

// Kite over the real services: the settings of the staged Kite.app, the device registry, the
// connection service, the plugins from their bundles, reachability of the maker's host, free
// space, the desktop bus. The window and kitectl both run on it.
class KiteRuntime {
  public:
    struct Options {
        std::string bundlesDir;  // holds Kite.app, VELASRV.bundle, VELADEV.bundle
        MainThread* main = nullptr;
        KiteScreens* screens = nullptr;
        // KiteEnvironment::downloadRetryPauseScale (1: the product's pauses).
        double downloadRetryPauseScale = 1.0;
    };
    // Null with `error` set when the bundles or Kite's Info.plist cannot be used.
    static std::unique_ptr<KiteRuntime> create(const Options& options, std::string& error);
    ~KiteRuntime();

    KiteDelegate& delegate() { return *delegate_; }
    dock::PhoneDock& dock() { return *dock_; }
    const Configuration& configuration() const { return config_; }
    const std::string& kiteAppDir() const { return kiteAppDir_; }
    const std::string& version() const { return version_; }
    // The firmware server's "host:port", for messages about the server.
    const std::string& serverHost() const { return serverHost_; }
    // Ends the delegate (its plugins and threads) before the services it uses.
    void shutDown();

  private:
    KiteRuntime() = default;

    std::string kiteAppDir_, version_, serverHost_;
    Configuration config_;
    std::unique_ptr<KiteGlobalSettings> settings_;
    std::unique_ptr<DeviceManager> registry_;
    std::unique_ptr<dock::PhoneDock> dock_;
    std::unique_ptr<DesktopBus> bus_;
    std::unique_ptr<DesktopRegistration> registration_;
    std::unique_ptr<KiteDelegate> delegate_;
};

}  // namespace brx::kite
