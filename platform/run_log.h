#pragma once
#include <string>
#include <string_view>

namespace brx {

// The line as the log writes it: local time with milliseconds, program name and process id.
// The local time in strftime's `pattern` followed by ".mmm" (milliseconds).
std::string localTimeStamp(const char* pattern);
std::string stampedLogLine(std::string_view line);

// Debug logging: encrypted blobs and whole message bodies are written only while it is on (the
// command-line tools turn it on with --debug). Off by default.
void setDebugLogging(bool on);
bool debugLogging();

// The log of one run of a command-line tool. By default a new file per run,
// <state home>/BRXSoftwareUpdate/logs/<program>-<YYYYmmdd-HHMMSS.mmm>-<pid>.log, of which the
// newest `kKeptRuns` per program are kept; or the file the user named (appended to). With `verbose`
// each line is copied to standard error as well.
struct RunLogOptions {
    std::string program;   // "kitectl", "wrenctl", ...
    std::string file;      // the user's --log FILE; empty: the per-run file
    bool verbose = false;  // --verbose
    bool debug = false;    // --debug: blobs and whole message bodies too
};

inline constexpr int kKeptRuns = 10;

// Installs the log sink; returns the file's path, or empty with `error` set when no file could be
// opened (the log then goes nowhere but standard error with --verbose).
std::string openRunLog(const RunLogOptions& options, std::string& error);

// $XDG_STATE_HOME (absolute), else ~/.local/state.
std::string stateHome();
// The folder of the per-run logs.
std::string runLogFolder();

}  // namespace brx
