#include "kite/core/fail_log.h"

#include <cerrno>
#include <ctime>

#include "platform/file_util.h"
#include "platform/log.h"

namespace brx::kite {
namespace {

// The local time as "yyyyMMdd_HHmmss" (HH: the hour on the 24-hour clock, 00 to 23).
std::string localStamp(double now) {
    const std::time_t t = static_cast<std::time_t>(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &tm);
    return text;
}

// The value as XML character data: markup characters as entities, a carriage return as a
// character reference (a parser would turn a raw one into a line feed), and control characters
// that XML 1.0 cannot carry at all dropped.
std::string xmlEscaped(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n') out += c;
        }
    }
    return out;
}

}  // namespace

std::string FailLog::folder() const {
    return joinPath(appSupportDir_, "SendingFailLog");
}

std::string FailLog::failLogXmlFromDictionary(const LogParameters& parameters) {
    std::string xml = "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\r\n<Log>";
    for (const auto& [key, value] : parameters)
        xml += "<" + key + ">" + xmlEscaped(value) + "</" + key + ">\n";
    xml += "</Log>";
    return xml;
}

std::optional<std::string> FailLog::makeFailLog(const LogParameters& parameters) {
    logLine("makeFailLog(+)");
    const auto xml = failLogXmlFromDictionary(parameters);
    const auto dir = folder();
    if (!isDirectory(dir) && !makeDirectories(dir)) {
        logf("fail log folder not created: %s", dir.c_str());
        return std::nullopt;
    }
    const auto stem = "Log_" + localStamp(clock_.now());
    const Bytes content(xml.begin(), xml.end());
    // The name is taken in the same step as the file is written, so a report written in the same
    // second (by this or another process) is never replaced.
    for (int n = 1; n <= 1000; ++n) {
        const auto path =
            joinPath(dir, n == 1 ? stem + ".xml" : stem + "_" + std::to_string(n) + ".xml");
        if (writeNewFileAtomically(path, content)) {
            logLine("makeFailLog(-)");
            return path;
        }
        if (errno != EEXIST) break;
    }
    logf("fail log not written in %s", dir.c_str());
    logLine("makeFailLog(-)");
    return std::nullopt;
}

}  // namespace brx::kite
