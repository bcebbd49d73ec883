#include "kite/core/fail_log.h"

#include <ctime>

#include "platform/file_util.h"
#include "platform/log.h"

namespace brx::kite {
namespace {

// The local time as "yyyyMMdd_hhmmss" (hh: the hour on the 12-hour clock, 01 to 12).
std::string localStamp(double now) {
    const std::time_t t = static_cast<std::time_t>(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d_%I%M%S", &tm);
    return text;
}

}  // namespace

std::string FailLog::folder() const {
    return joinPath(appSupportDir_, "SendingFailLog");
}

std::string FailLog::failLogXmlFromDictionary(const LogParameters& parameters) {
    std::string xml = "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\r\n<Log>";
    for (const auto& [key, value] : parameters) xml += "<" + key + ">" + value + "</" + key + ">\n";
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
    auto path = joinPath(dir, stem + ".xml");
    for (int n = 2; fileExists(path); ++n)
        path = joinPath(dir, stem + "_" + std::to_string(n) + ".xml");
    const bool written = writeFileAtomically(path, Bytes(xml.begin(), xml.end()));
    logLine("makeFailLog(-)");
    if (!written) return std::nullopt;
    return path;
}

}  // namespace brx::kite
