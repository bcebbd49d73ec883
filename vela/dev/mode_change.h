#pragma once
#include <string>

namespace brx {

class Clock;

// Switches a normal-mode phone to download mode over its modem port: three "ATZ" rounds, then
// "AT+VELA?"; true when the phone answered "OK" to ATZ and then nothing came back after "AT+VELA?"
// (also when that write failed: a switching phone may drop its port while it is written).
bool changeDeviceModeUsingAT(const std::string& path, double delayTime, Clock& clock);
// Asks the host to switch the phone ("KITE_CHANGE_VELA"); true at once.
bool changeDeviceModeUsingObex(const std::string& locationId);

inline constexpr const char* kKiteChangeVela = "KITE_CHANGE_VELA";
inline constexpr const char* kKiteChangeVelaResult = "KITE_CHANGE_VELA_RESULT";

}  // namespace brx
