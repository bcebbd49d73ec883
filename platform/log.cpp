/*
 * Formats log lines and routes them: the printf-style helpers build the text, logLine passes it
 * through safeText and hands it to the installed sink or prints it to standard error with a
 * timestamp, program name and process id. The sink lives in a function-local static guarded by one
 * mutex, which is held while the line is delivered, so lines from different threads never
 * interleave.
 */
#include "platform/log.h"

#include "platform/safe_text.h"
#include "platform/run_log.h"

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace brx {
namespace {
std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}
LogSink& sink() {
    static LogSink s;
    return s;
}
std::atomic<bool>& debugFlag() {
    static std::atomic<bool> on{false};
    return on;
}
}  // namespace

std::string formatv(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    // The first pass with a null buffer only counts characters; it reads a copy because a va_list
    // can be consumed once.
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // A format error or empty result gives an empty string.
    if (n <= 0) return {};
    // One extra byte holds vsnprintf's terminator, which resize then drops.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string s = formatv(fmt, args);
    va_end(args);
    return s;
}

void setDebugLogging(bool on) {
    // Atomic, so any thread may switch it without taking the sink mutex.
    debugFlag() = on;
}
bool debugLogging() {
    return debugFlag();
}

std::string localTimeStamp(const char* pattern) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const time_t seconds = system_clock::to_time_t(now);
    // The millisecond remainder, e.g. 1234567 ms gives 567 and 5 ms prints as ".005".
    const long millis =
        static_cast<long>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    tm local{};
    localtime_r(&seconds, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, pattern, &local);
    return format("%s.%03ld", stamp, millis);
}

std::string stampedLogLine(std::string_view text) {
    return format("%s %s[%d] %.*s", localTimeStamp("%Y-%m-%d %H:%M:%S").c_str(),
                  program_invocation_short_name, getpid(), static_cast<int>(text.size()),
                  text.data());
}

void logLine(std::string_view line) {
    // A line may quote text from outside: never a broken byte or a control character in the log.
    std::string text = safeText(line);
    std::lock_guard lock(sinkMutex());
    if (sink()) {
        sink()(text);
        return;
    }
    std::fprintf(stderr, "%s\n", stampedLogLine(text).c_str());
}

void logf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string s = formatv(fmt, args);
    va_end(args);
    logLine(s);
}

LogSink setLogSink(LogSink s) {
    std::lock_guard lock(sinkMutex());
    // The old sink is moved out and returned so a test can put it back afterwards.
    LogSink old = std::move(sink());
    sink() = std::move(s);
    return old;
}

}  // namespace brx
