#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace brx {

// The system log: one line per call, to standard error (which systemd hands to the journal for
// installed applications). Tests install a sink to capture lines.
void logLine(std::string_view line);
void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatv(const char* format, va_list args);
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

using LogSink = std::function<void(const std::string&)>;
// Replaces the sink for the whole process; an empty sink restores standard error. Returns the old
// one.
LogSink setLogSink(LogSink sink);

}  // namespace brx
