#pragma once
#include <functional>
#include <string>

namespace brx {

class Clock;

// Switches a normal-mode phone to download mode over its modem port: three "ATZ" rounds, then
// "AT+VELA?"; true when the phone answered "OK" to ATZ and then nothing came back after "AT+VELA?"
// (also when that write failed: a switching phone may drop its port while it is written).
// `step` is called after each of its waits (at most kModeChangeAtSteps times; never more than
// about a second apart), so the caller can show that the switch is alive; the waits themselves
// are those of the protocol.
bool changeDeviceModeUsingAT(const std::string& path, double delayTime, Clock& clock,
                             const std::function<void()>& step = {});
inline constexpr int kModeChangeAtSteps = 11;
// Asks the host to switch the phone ("KITE_CHANGE_VELA"); true at once.
bool changeDeviceModeUsingObex(const std::string& locationId);

inline constexpr const char* kKiteChangeVela = "KITE_CHANGE_VELA";
inline constexpr const char* kKiteChangeVelaResult = "KITE_CHANGE_VELA_RESULT";

}  // namespace brx
