#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/registry/kite_device_manager.h"
#include "kite/core/connection_registry.h"
#include "kite/core/kite_state.h"
#include "kite/core/reboot_wait.h"
#include "platform/clock.h"
#include "platform/main_calls.h"
#include "platform/notification_center.h"

namespace brx::kite {

// The screens and flow steps that connection reports reach. Screen calls and
// `isInternetAvaiable` arrive on the main thread; `rootingCheckForEMDevice` on the reporting
// thread.
class ConnectionSteps {
  public:
    virtual ~ConnectionSteps() = default;
    virtual bool isInternetAvaiable() = 0;
    // The device check of a repair device: its model, or none.
    virtual std::optional<std::string> rootingCheckForEMDevice(const std::string& locationId) = 0;
    virtual bool isActiveView() = 0;
    // True when the entry is new on the device-connection screen.
    virtual bool addDeviceItem(const nlohmann::json& entry) = 0;
    virtual void removeDeviceItemWithLocationId(const std::string& locationId) = 0;
    virtual void connectedDevice(const nlohmann::json& entry) = 0;    // upgrade and repair screen
    virtual void connectedEmDevice(const nlohmann::json& entry) = 0;  // repair screen
    virtual void loadDeviceList(bool repairScreen) = 0;
    virtual void disconnectedDevice(const std::string& locationId) = 0;  // both screens
    virtual void closeAllPopupForDisconnect() = 0;
    virtual void popupDeviceLockedWarning() = 0;
    virtual void didClickCancelButtonToReturn() = 0;
    virtual void disconnectUIForDeviceDownloadingTime() = 0;
    virtual void connectUIForDeviceDownloadingTime() = 0;
    virtual void sendParamToAlmostDoneView(const nlohmann::json& deviceInfo) = 0;
    virtual void setUpgradeDeviceForceCloseErrorForCheck() = 0;
    virtual bool checkForShowViewsOfRestore() = 0;
};

struct ConnectionSetup {
    std::string modelListPath;  // "ModelName.xml" in the support folder
    std::string kiteVersion;
    std::optional<std::string> driverVersion;
};

// Turns the connection service's "DeviceUpdateMsg" reports into device-list entries, registry
// records and the recognition of a phone back from its reboot. Reports are handled one at a time.
class ConnectionHandler {
  public:
    using DeviceInfoSource = std::function<nlohmann::json(const std::string& locationId)>;

    ConnectionHandler(KiteState& state, ConnectionSteps& steps, MainThread& main,
                      DeviceManager& registry, ConnectionRegistry& records, SupportCheck& support,
                      RebootWait& reboot, DeviceInfoSource deviceInfo, ConnectionSetup setup);
    ~ConnectionHandler();

    // Subscribes to the centre's "DeviceUpdateMsg".
    void observe(NotificationCenter& center);
    void stopObserving();
    void onReceiveDeviceUpdate(const Notification& notification);
    std::string UIModelName(const std::string& model) const;

  private:
    void phoneConnected(const std::string& location);
    void phoneLocked(const std::string& location);
    void phoneGone(const std::string& location);
    void repairDeviceConnected(const std::string& location, const nlohmann::json& userInfo);
    void reconnectionCheck(const std::string& location, const nlohmann::json& info);
    bool supported(const nlohmann::json& query, const std::string& location);
    void listEntry(const nlohmann::json& entry, bool repairDevice);
    // Runs the task on the main thread and waits for it, unless the handler stops observing
    // first (then the task is dropped if it has not started, and the answer is false).
    bool onMain(std::function<void()> task);
    // Internet reachability (with its popup) asked on the main thread; false when abandoned.
    bool internetAvailable();

    KiteState& state_;
    ConnectionSteps& steps_;
    MainThread& main_;
    DeviceManager& registry_;
    ConnectionRegistry& records_;
    SupportCheck& support_;
    RebootWait& reboot_;
    DeviceInfoSource deviceInfo_;
    ConnectionSetup setup_;
    std::mutex lock_;  // one report at a time
    NotificationCenter* center_ = nullptr;
    NotificationCenter::ObserverId observer_ = 0;
    // The main thread stops the connection service by joining its thread, which may be waiting
    // here for the main thread: stopping releases those waits.
    MainCalls calls_;
};

}  // namespace brx::kite
