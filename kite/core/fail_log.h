#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"

namespace brx::kite {

// Key and value pairs in the order they are written.
using LogParameters = std::vector<std::pair<std::string, std::string>>;

// A report the server did not take, kept as an XML file in "SendingFailLog" for Wren to re-send.
class FailLog {
  public:
    FailLog(std::string appSupportDir, Clock& clock)
        : appSupportDir_(std::move(appSupportDir)), clock_(clock) {}

    // One element per parameter; the values are escaped, so any text gives a well-formed file.
    static std::string failLogXmlFromDictionary(const LogParameters& parameters);
    // Writes "SendingFailLog/Log_<local time yyyyMMdd_HHmmss, 24-hour clock>.xml" atomically; the
    // path written. A report in the same second gets "_2", "_3", ... before ".xml"; an existing
    // fail log is never replaced.
    std::optional<std::string> makeFailLog(const LogParameters& parameters);
    std::string folder() const;

  private:
    std::string appSupportDir_;
    Clock& clock_;
};

}  // namespace brx::kite
