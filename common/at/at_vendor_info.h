#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brx::at {

// Answer to "AT+SUPPORTVELA?": true only for the body "+SUPPORTVELA:TRUE".
bool supportVela(std::string_view answer);
// Answer to "AT+BATGETLEVEL?" with the body "BATGETLEVEL=<n> VOLT=<mV>"; true only when both came.
bool batteryInfo(std::string_view answer, int& level, int& voltage);
// Answer to "AT+PFS?": its fields separated by ";".
std::vector<std::string> pfsInfo(std::string_view answer);
// Storage sizes from an "FS:" answer: pieces 1 to 4 into the four sizes; every piece but the last
// that reads "1111111111" counts a partition (the count is written only when there is one).
void wavespace(std::string_view answer, std::int64_t& filespace, std::int64_t& smsspace,
               std::int64_t& myfilespace, std::int64_t& downspace, int& partitioncount);

}  // namespace brx::at
