/*
 * Reads and writes the device info file as a list of records. readDeviceRecords keeps only array
 * entries that are objects tagged with kDeviceRecordClass. writeDeviceRecords stamps every record
 * with that tag, so anything written here is read back.
 */
#include "common/registry/device_info_file.h"

#include "platform/archive.h"
#include "platform/file_util.h"
#include "platform/log.h"

namespace brx {

std::vector<nlohmann::json> readDeviceRecords(const std::string& path) {
    std::vector<nlohmann::json> records;
    // A missing file gives an empty list without a log; an unreadable one is logged.
    if (!fileExists(path)) return records;
    auto root = readArchiveFile(path);
    if (!root || !root->is_array()) {
        logf("%s", ("cannot read the device info file " + path).c_str());
        return records;
    }
    for (const auto& record : *root) {
        if (record.is_object() && record.value("$class", "") == kDeviceRecordClass)
            records.push_back(record);
    }
    return records;
}

bool writeDeviceRecords(const std::string& path, const std::vector<nlohmann::json>& records) {
    const std::string folder = parentPath(path);
    // Only the immediate parent folder is created.
    if (!folder.empty() && !isDirectory(folder) && !makeDirectory(folder)) {
        logf("cannot create %s", folder.c_str());
        return false;
    }
    nlohmann::json root = nlohmann::json::array();
    // Each record is copied, so the caller's records keep no "$class" stamp.
    for (auto record : records) {
        record["$class"] = kDeviceRecordClass;
        root.push_back(std::move(record));
    }
    if (!writeArchiveFile(path, root)) {
        logf("cannot write the device info file %s", path.c_str());
        return false;
    }
    return true;
}

}  // namespace brx
