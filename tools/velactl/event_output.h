#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "vela/common/contract.h"

namespace brx::velactl {

// One event as a JSON line: {"tag":65,"name":"VELASERVER_INFO_SUCCESS","value1":..,"value2":..}.
std::string eventLine(std::int32_t tag, const nlohmann::json& value1, const nlohmann::json& value2);

// A text progress bar for a fraction 0..1, `width` cells wide, with the percentage.
std::string progressBar(double fraction, int width);

// The fraction done that a progress event carries, or no value for other events.
std::optional<double> progressFraction(std::int32_t tag, const nlohmann::json& value1,
                                       const nlohmann::json& value2);

struct RecordedEvent {
    std::int32_t tag = 0;
    nlohmann::json value1, value2;
};

// The host side of one operation: prints each event (or draws progress events as a bar on the
// error stream) and lets the caller wait for the operation's terminal event.
class EventPrinter final : public VelaPluginCallback {
  public:
    EventPrinter(bool progressBar, std::set<std::int32_t> terminalTags);
    void VelaPluginEvent(const void* sender, std::int32_t tag, const nlohmann::json& value1,
                         const nlohmann::json& value2) override;
    // The terminal event, once it has arrived.
    RecordedEvent waitForTerminal();
    bool finished() const;

  private:
    const bool progressBar_;
    const std::set<std::int32_t> terminalTags_;
    mutable std::mutex mutex_;
    std::condition_variable done_;
    std::optional<RecordedEvent> terminal_;
    bool barShown_ = false;
    int lastPermille_ = -1;
};

}  // namespace brx::velactl
