/*
 * Copies between strings and byte vectors one char per byte, so the two conversions round-trip any
 * string, zero bytes included.
 */
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brx {

using Bytes = std::vector<std::uint8_t>;

inline Bytes toBytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}
inline std::string toString(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

}  // namespace brx
