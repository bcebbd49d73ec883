/*
 * Builds and writes the update marker: path places last_update in the support folder's temp
 * subfolder, text stamps the type with the clock's time in UTC, and writeToLogFile recreates that
 * folder holding only the new file.
 */
#include "kite/core/update_marker.h"

#include <ctime>

#include "platform/file_util.h"
#include "platform/log.h"

namespace brx::kite {

std::string UpdateMarker::path() const {
    return joinPath(joinPath(appSupportDir_, "temp"), "last_update");
}

std::string UpdateMarker::text(const std::string& type) const {
    const std::time_t t = static_cast<std::time_t>(clock_.now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SUTC", &tm);
    return "type : " + type + "\ntimestamp : " + stamp;
}

bool UpdateMarker::writeToLogFile(const std::string& filePath, const std::string& type) {
    const auto body = text(type);
    const auto dir = parentPath(filePath);
    // Removing the folder first drops any other file in it.
    if (isDirectory(dir)) removeTree(dir);
    if (!makeDirectories(dir)) {
        logf("marker folder not created: %s", dir.c_str());
        return false;
    }
    return writeFileAtomically(filePath, Bytes(body.begin(), body.end()));
}

}  // namespace brx::kite
