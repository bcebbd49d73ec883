#pragma once
#include <string>

#include "platform/notification_center.h"

namespace brx {

// velactl as the host of the device plugin's host-assisted mode change: while it lives, a
// "KITE_CHANGE_VELA" from the plugin switches the phone at `locationId` into download mode over
// the phone's own modem port ("AT+VELA?") and answers with "KITE_CHANGE_VELA_RESULT".
class HostModeChange {
  public:
    explicit HostModeChange(std::string locationId);
    ~HostModeChange();
    HostModeChange(const HostModeChange&) = delete;
    HostModeChange& operator=(const HostModeChange&) = delete;

    // The switch itself: true when the phone took "AT+VELA?" and left normal mode (it answers
    // nothing then; "OK" or "ERROR" means it stayed).
    static bool switchPhone(const std::string& locationId);

  private:
    std::string locationId_;
    NotificationCenter::ObserverId observer_;
};

}  // namespace brx
