#pragma once
#include <ctime>
#include <string>

namespace brx::velasim {

// Formats of the client's identity fields, as the server accepts them.

// A buyer (carrier) code: two or three capital letters or digits.
bool isBuyerCode(const std::string& text);
// A hardware address as the client formats it: bytes of two capital hex digits joined by ":",
// one to six of them (the client cuts longer addresses at 17 characters). Empty is allowed: the
// client may find no interface.
bool isMacAddressText(const std::string& text);
// An IMEI: 14 digits, or 15 with the check digit.
bool isImei(const std::string& text);
// "yyyyMMddHHmmss", a real date and time, not later than one day after `now` (local time; the
// day allows for clients in other time zones).
bool isUpgradeDate(const std::string& text, std::time_t now);

}  // namespace brx::velasim
