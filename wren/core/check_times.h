#pragma once
#include <optional>
#include <string>

#include "platform/clock.h"

namespace brx::wren {

// The time-stamp file of the periodic checks (".checkTime.info"): the encrypted keyed archive of
// {"softCheckTime": "%f", "devCheckTime": "%f"}, seconds since 1970 as text.
class CheckTimes {
  public:
    static constexpr const char* kSoft = "SOFT";
    static constexpr const char* kDev = "DEV";

    // `interval`: the time between two checks (autoBinaryUpdateCheckInterval, 7 days).
    CheckTimes(std::string path, Clock& clock, double interval)
        : path_(std::move(path)), clock_(clock), interval_(interval) {}

    // True when the file is missing, or when strictly more than the interval has passed since
    // the stored time of the type ("SOFT" or "DEV"); a file that does not read, or a missing or
    // unreadable time, counts as time 0.
    bool isTimeToAutocheck(const std::string& type) const;
    // Replaces the file atomically with both times; false when it could not be written.
    bool writeAutoCheckTimeStampFileWithSoftCheckTime(const std::string& softCheckTime,
                                                      const std::string& devCheckTime);
    // Both times set to now.
    bool writeNow();
    // The stored text of the type, none when the file or the value is missing.
    std::optional<std::string> readAutocheckTimeStampFileWithType(const std::string& type) const;

    // "%f" of a time.
    static std::string formatTime(double secondsSince1970);

  private:
    std::string path_;
    Clock& clock_;
    double interval_;
};

}  // namespace brx::wren
