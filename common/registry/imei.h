#pragma once
#include <string>
#include <string_view>

namespace brx {

inline constexpr size_t kImeiLength = 14;

// Exactly 14 characters: the leading decimal digits of `imei` (at most 14, up to the first
// character that isn't a digit), padded with '0' on the right.
std::string imeiNormalized(std::string_view imei);

}  // namespace brx
