/*
 * Turns "DeviceUpdateMsg" reports into changes to the device list and screens. Each report's
 * "ConnectState" picks a handler for a connected, locked, gone or repair-device phone, except
 * while the running phone downloads, when only the download screens hear of it. Handlers run on
 * the notifying thread under lock_. Work on the registry, records, reboot wait or screens goes to
 * the main thread, either through onMain, which waits, or through main_.post, which does not.
 * observe must come before any report; stopObserving stops the hops and observe resumes them.
 */
#include "kite/core/connection_handler.h"

#include <algorithm>

#include "common/registry/imei.h"
#include "common/registry/model_name_xml.h"
#include "kite/core/connection_rules.h"
#include "platform/archive.h"
#include "platform/log.h"

namespace brx::kite {
namespace {

// ConnectState values from the report; kMissing stands for a report without a numeric state, which
// the switch then ignores.
constexpr int kConnected = 1, kLocked = 2, kGone = 3, kRepairDevice = 4, kMissing = -10;
constexpr const char* kAllZeroImei = "00000000000000";

}  // namespace

ConnectionHandler::ConnectionHandler(KiteState& state, ConnectionSteps& steps, MainThread& main,
                                     DeviceManager& registry, ConnectionRegistry& records,
                                     SupportCheck& support, RebootWait& reboot,
                                     DeviceInfoSource deviceInfo, ConnectionSetup setup)
    : state_(state),
      steps_(steps),
      main_(main),
      registry_(registry),
      records_(records),
      support_(support),
      reboot_(reboot),
      deviceInfo_(std::move(deviceInfo)),
      setup_(std::move(setup)),
      calls_(main) {}

// Only the observer is removed here; calls_ is not stopped by the destructor.
ConnectionHandler::~ConnectionHandler() {
    if (center_) center_->removeObserver(observer_);
}

// Any earlier observer is dropped first, so only one stays registered; resuming calls_ lets onMain
// hops reach the main thread again after stopObserving.
void ConnectionHandler::observe(NotificationCenter& center) {
    stopObserving();
    calls_.resume();
    center_ = &center;
    observer_ = center.addObserver("DeviceUpdateMsg",
                                   [this](const Notification& n) { onReceiveDeviceUpdate(n); });
}

// Stopping calls_ abandons hops, so a thread waiting in onMain gets false instead of blocking on
// the main thread.
void ConnectionHandler::stopObserving() {
    if (center_) center_->removeObserver(observer_);
    center_ = nullptr;
    observer_ = 0;
    calls_.stop();
}

// Returns false when the hop was abandoned; callers then keep their default answers, so nothing is
// listed.
bool ConnectionHandler::onMain(std::function<void()> task) {
    return calls_.call(std::move(task));
}

bool ConnectionHandler::internetAvailable() {
    // The no-internet popup belongs to the main thread. It is asked through a hop that stopping
    // the service abandons: stopping joins this thread, so a popup waited for directly would
    // never get the main thread.
    bool available = false;
    if (!onMain([&] { available = steps_.isInternetAvaiable(); })) return false;
    return available;
}

// Falls back to the raw model when the model list has no display name for it.
std::string ConnectionHandler::UIModelName(const std::string& model) const {
    const auto name = displayNameFromModelNameXml(setup_.modelListPath, model);
    return name.empty() ? model : name;
}

// lock_ handles one report at a time. A non-object userInfo gives an empty location and kMissing,
// so such a report matches no case.
void ConnectionHandler::onReceiveDeviceUpdate(const Notification& notification) {
    if (notification.name != "DeviceUpdateMsg") return;
    std::lock_guard<std::mutex> guard(lock_);
    const auto& info = notification.userInfo;
    const auto location = info.is_object() ? jsonString(info, "LocationId") : std::string();
    const int state =
        info.is_object() && info.contains("ConnectState") && info["ConnectState"].is_number()
            ? info["ConnectState"].get<int>()
            : kMissing;
    logf("device connection:%s, %d", location.c_str(), state);

    const auto run = state_.runDevice();
    // While the running phone downloads, its reports only switch the download screens. "Gone" sets
    // the unexpected-error flag and, unless a factory binary is in use, the force-close error. Any
    // other state clears the flag.
    if (state_.isDeviceDownloading && location == run.locationId) {
        logLine("ignore device connection event (device downloading now)");
        if (state == kGone) {
            state_.isDisconnectedDevieWithUnexpectedError = true;
            main_.post([this, factory = run.usingFactoryBinary] {
                steps_.disconnectUIForDeviceDownloadingTime();
                if (!factory) steps_.setUpgradeDeviceForceCloseErrorForCheck();
            });
        } else {
            state_.isDisconnectedDevieWithUnexpectedError = false;
            main_.post([this] { steps_.connectUIForDeviceDownloadingTime(); });
        }
        return;
    }
    switch (state) {
        case kConnected:
            phoneConnected(location);
            break;
        case kLocked:
            phoneLocked(location);
            break;
        case kGone:
            phoneGone(location);
            break;
        case kRepairDevice:
            repairDeviceConnected(location, info);
            break;
        default:
            break;
    }
}

// An abandoned hop leaves ok false, so the phone counts as unsupported.
bool ConnectionHandler::supported(const nlohmann::json& query, const std::string& location) {
    // The wait for the server stays on this thread; the decision touches the registry, which
    // belongs to the main thread.
    const auto answer = support_.querySupportDevice(query, location);
    bool ok = false;
    onMain([&] { ok = support_.decide(query, answer); });
    return ok;
}

// The connected screen is posted whether or not addDeviceItem added the entry; only a newly added
// entry may send the user back from an inactive view.
void ConnectionHandler::listEntry(const nlohmann::json& entry, bool repairDevice) {
    bool added = false;
    onMain([&] {
        records_.makeIsLastConnectedWithKiteForDevice(entry);
        added = steps_.addDeviceItem(entry);
    });
    main_.post([this, entry, repairDevice] {
        if (repairDevice) {
            steps_.connectedEmDevice(entry);
        } else {
            steps_.connectedDevice(entry);
        }
    });
    // Decided on the main thread when it runs: the user may have chosen the phone meanwhile.
    if (added)
        main_.post([this] {
            if (!steps_.isActiveView()) steps_.didClickCancelButtonToReturn();
        });
}

// A non-object answer from deviceInfo_, or no deviceInfo_ at all, becomes an empty object, so the
// lookups below read from an object.
void ConnectionHandler::phoneConnected(const std::string& location) {
    auto info = deviceInfo_ ? deviceInfo_(location) : nlohmann::json();
    if (!info.is_object()) info = nlohmann::json::object();
    logf("device connected: %s", info.dump().c_str());
    // The phone of a finished upgrade is back: its wait ends, whichever phone runs now.
    onMain([&] { reboot_.upgradePhoneSeen(location, info); });
    const auto model = jsonString(info, "MN");
    const auto entry = screenEntry(location, false, model, UIModelName(model),
                                   jsonString(info, "PN"), jsonString(info, "IMEI"));
    // Without internet, the phone is neither listed nor matched against the running device.
    if (!internetAvailable()) return;

    bool registered = false;
    onMain([&] { registered = records_.isRegisteredDevice(info); });
    if (registered) {
        if (supported(supportQueryForPhone(info, location), location)) listEntry(entry, false);
    } else {
        logf("param: %s", info.dump().c_str());
        const auto product = jsonString(info, "PRD");
        // The last three characters of "PRD", for example "XYZBRX" gives "BRX"; a shorter product
        // is compared whole.
        const auto sales = product.size() >= 3 ? product.substr(product.size() - 3) : product;
        // An unregistered phone is listed only with the "BRX" suffix and server support; it is
        // first registered from its model's fields and its info recorded, and both device lists
        // are reloaded.
        if (sales == "BRX" && supported(supportQueryForPhone(info, location), location)) {
            const auto fields = registrationFields(model, setup_.driverVersion,
                                                   deviceModelFullName(setup_.modelListPath, model),
                                                   setup_.kiteVersion, false);
            onMain([&] {
                registry_.registerDeviceFromModelNameTxt(fields);
                records_.updateDeviceInfo(info);
                steps_.loadDeviceList(false);
                steps_.loadDeviceList(true);
            });
            listEntry(entry, false);
        }
    }
    // Runs for every phone that got past the internet check, whether listed or not.
    reconnectionCheck(location, info);
}

// Acts only on the running phone: same location as the registry's run device and same model.
void ConnectionHandler::reconnectionCheck(const std::string& location, const nlohmann::json& info) {
    const auto run = state_.runDevice();
    if (registry_.runDevLocationID() != location || jsonString(info, "MN") != run.model) return;
    // Both sides normalised: the run's IMEI may carry the check digit the report leaves off.
    // A repair device's IMEI is unknown (its entry says "Unknown", kept empty): like the all-zero
    // IMEI it is matched by location and model, or it would never be recognised after its reboot.
    if (!run.IMEI.empty() && run.IMEI != kAllZeroImei &&
        imeiNormalized(jsonString(info, "IMEI")) != imeiNormalized(run.IMEI))
        return;
    // During a reboot wait the info goes to the almost-done view when restore screens are due,
    // otherwise to the reconnect check, and the wait stops; outside a wait only the version info
    // is refreshed.
    onMain([&] {
        if (reboot_.rebootWaitRunning()) {
            if (steps_.checkForShowViewsOfRestore()) {
                steps_.sendParamToAlmostDoneView(info);
            } else {
                reboot_.checkReconnectAfterReboot(info);
            }
            reboot_.stopRebootWait();
        } else {
            records_.refreshDeviceVersionInfo(info);
        }
    });
    registry_.setAutoCDEject(true);
}

// The warning waits on the main thread before auto CD eject is switched on for the running phone's
// location.
void ConnectionHandler::phoneLocked(const std::string& location) {
    logf("locked device connected:%s", location.c_str());
    onMain([this] { steps_.popupDeviceLockedWarning(); });
    if (registry_.runDevLocationID() == location) registry_.setAutoCDEject(true);
}

// The device result is dropped first, so a phone that returns starts without its old result.
void ConnectionHandler::phoneGone(const std::string& location) {
    state_.devResult.forget(location);
    const auto run = state_.runDevice();
    bool waiting = false;  // the reboot wait's timer belongs to the main thread
    onMain([&] { waiting = reboot_.rebootWaitRunning(); });
    // During a reboot wait, the running phone leaving with no CD-arrive monitor at its location is
    // taken for a passing modem device: popups close, but its entry and the disconnect screen stay
    // untouched.
    if (waiting && location == run.locationId &&
        !registry_.checkCdArriveMonitorAtLocationId(location)) {
        logf("ignoring disconnecting of invalid modem device:%s", location.c_str());
        main_.post([this] { steps_.closeAllPopupForDisconnect(); });
        return;
    }
    main_.post([this, location] { steps_.disconnectedDevice(location); });
    if (registry_.runDevLocationID() == location) registry_.setAutoCDEject(true);
    main_.post([this, location] {
        steps_.removeDeviceItemWithLocationId(location);
        steps_.closeAllPopupForDisconnect();
    });
}

// A repair device has no PN or IMEI; its model comes from the rooting check, and a missing or
// empty model ends the handling without a word.
void ConnectionHandler::repairDeviceConnected(const std::string& location,
                                              const nlohmann::json& userInfo) {
    if (!internetAvailable()) return;
    logf("Repair Device:\n%s", userInfo.dump().c_str());
    const auto model = steps_.rootingCheckForEMDevice(location);
    if (!model || model->empty()) return;
    const auto entry = screenEntry(location, true, *model, UIModelName(*model), "", "");
    const auto fields = registrationFields(*model, setup_.driverVersion,
                                           deviceModelFullName(setup_.modelListPath, *model),
                                           setup_.kiteVersion, true);
    // Support is checked before registering, and only the repair list is reloaded; the fields
    // carry the repair flag.
    if (!supported(supportQueryForRepairDevice(*model, location), location)) return;
    onMain([&] {
        registry_.registerDeviceFromModelNameTxt(fields);
        steps_.loadDeviceList(true);
    });
    listEntry(entry, true);
}

}  // namespace brx::kite
