#pragma once
#include <string>

#include "tools/phonesim/phone_config.h"

namespace brx::phonesim {

// The AT language of a phone in normal mode: the answer to one command line (without the echo),
// shaped as the modem sends it: "\r\n<body>\r\n\r\nOK\r\n", or "\r\nERROR\r\n".
// A locked phone answers "ATZ" and "AT" but refuses to tell who it is.
std::string atAnswer(const PhoneConfig& phone, bool locked, const std::string& command);
// The "+DEVCONINFO" body of a phone.
std::string devconinfoBody(const PhoneConfig& phone);

}  // namespace brx::phonesim
