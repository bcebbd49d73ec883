#pragma once
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>

namespace brx {

// Where the device plugin's steps raise their events (the worker forwards them to the host's
// callback with itself as the sender).
using EventSink = std::function<void(std::int32_t tag, const nlohmann::json& value1,
                                     const nlohmann::json& value2)>;

}  // namespace brx
