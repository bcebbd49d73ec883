#pragma once
#include <optional>

#include "common/at/at_command.h"
#include "common/at/at_device_info.h"
#include "platform/clock.h"

namespace brx {

// A phone's identity over AT on an open port: up to 10 rounds of "ATZ" until an answer holds
// "OK" (a second's pause after each failed round), then "AT+DEVCONINFO". The "IMEI" comes back
// normalised. None when the phone never says OK, the command can't be sent or the answer doesn't
// parse.
std::optional<at::DeviceProperties> readDeviceIdentity(ATCommand& at, Clock& clock);

}  // namespace brx
