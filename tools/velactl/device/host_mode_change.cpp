/*
 * While a HostModeChange lives, each KITE_CHANGE_VELA notification runs switchPhone on its
 * location and posts KITE_CHANGE_VELA_RESULT with VELAResult set to the outcome. switchPhone
 * parses the location id and finds the phone there among those that match the configured vendor
 * and product ids. It then opens that phone's port, sends "AT+VELA?", and counts silence as a
 * switch.
 */
#include "tools/velactl/device/host_mode_change.h"

#include <cstdio>
#include <memory>

#include "common/at/at_command.h"
#include "common/serial/serial_port.h"
#include "common/settings/configuration.h"
#include "common/usb/location_id.h"
#include "common/usb/usb_detector.h"
#include "platform/log.h"

namespace brx {

namespace {
constexpr const char* kChangeVela = "KITE_CHANGE_VELA";
constexpr const char* kChangeVelaResult = "KITE_CHANGE_VELA_RESULT";
// A phone that switches drops its port without answering; one that stays answers within this.
constexpr double kAnswerWait = 3.0;
}  // namespace

HostModeChange::HostModeChange(std::string locationId) : locationId_(std::move(locationId)) {
    // The observer captures `this`; the destructor removes it, so no notification reaches a
    // destroyed object.
    observer_ =
        NotificationCenter::defaultCenter().addObserver(kChangeVela, [this](const Notification&) {
            const bool switched = switchPhone(locationId_);
            std::fprintf(stderr, "velactl: switching the phone at %s into download mode: %s\n",
                         locationId_.c_str(), switched ? "done" : "failed");
            NotificationCenter::defaultCenter().post(kChangeVelaResult, nullptr,
                                                     {{"VELAResult", switched}});
        });
}

HostModeChange::~HostModeChange() {
    NotificationCenter::defaultCenter().removeObserver(observer_);
}

bool HostModeChange::switchPhone(const std::string& locationId) {
    auto location = parseLocationId(locationId);
    if (!location) {
        logf("host mode change: bad location id %s", locationId.c_str());
        return false;
    }
    Configuration config = Configuration::forRunningProgram();
    std::string path;
    // Only phones with the configured vendor and product ids are listed; if several sit at the
    // location, the last one's path is used.
    for (const auto& phone : UsbScanner::fromEnvironment().matchingPhones(
             UsbMatch{config.usbVendorId, {config.usbProductId}}))
        if (phone.locationId == *location) path = phone.path;
    if (path.empty()) {
        logf("host mode change: no phone in normal mode at %s", locationId.c_str());
        return false;
    }
    auto port = std::make_shared<SerialPort>();
    // A nonzero open result is logged as an error code and means no switch.
    if (int err = port->openByPath(path.c_str()); err != 0) {
        logf("host mode change: cannot open %s: %d", path.c_str(), err);
        return false;
    }
    bool switched = false;
    {
        // ATCommand is scoped to this block so it is gone before the port is closed.
        ATCommand at(port, kAnswerWait);
        // If request returns nonzero, switched stays false.
        if (at.request("AT+VELA?") == 0) {
            const std::string answer = at.copyAnswerString();
            // No answer at all (time-out, or the port went away with the phone) is the switch.
            switched = answer.empty() || answer == "ETIMEDOUT";
            logf("host mode change: AT+VELA? on %s answered \"%s\"", path.c_str(), answer.c_str());
        }
    }
    port->close();
    return switched;
}

}  // namespace brx
