/*
 * Serialises Kite's Device record to and from JSON. textFields lists the string members by key:
 * the shared ones plus Kite's five. archive, fromArchive and archivedKeys all walk that same list
 * and add deviceInfo and the two booleans, so the key order stays the same everywhere.
 * isContentsEqualTo compares two records through their archives.
 */
#include "common/registry/kite_device.h"

#include "common/registry/device_fields.h"
#include "platform/log.h"

namespace brx::kite {

using registry_detail::TextFields;

namespace {

const TextFields<Device>& textFields() {
    // Built once on first use; the static initialisation runs only once even across threads.
    static const TextFields<Device> fields = [] {
        auto f = registry_detail::sharedTextFields<Device>();
        f.insert(f.end(),
                 {
                     {"isEmergency", &Device::isEmergency},
                     {"isEmDeviceAwaked", &Device::isEmDeviceAwaked},
                     {"isBinaryNeedToDeleteWhenClose", &Device::isBinaryNeedToDeleteWhenClose},
                     {"isRepairFail", &Device::isRepairFail},
                     {"isForceCloseWhenFlashing", &Device::isForceCloseWhenFlashing},
                 });
        return f;
    }();
    return fields;
}

bool isEmptyValue(const nlohmann::json& v) {
    // Null, empty text, empty object and false all count as empty. So "" and false match, but the
    // text "false" and the boolean false do not.
    return v.is_null() || (v.is_string() && v.get<std::string>().empty()) ||
           (v.is_object() && v.empty()) || (v.is_boolean() && !v.get<bool>());
}

}  // namespace

const std::vector<std::string>& Device::archivedKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (const auto& [key, member] : textFields()) k.push_back(key);
        k.push_back("deviceInfo");
        k.push_back("isUpgradeReady");
        k.push_back("isRepairReady");
        return k;
    }();
    return keys;
}

nlohmann::json Device::archive() const {
    nlohmann::json out = nlohmann::json::object();
    registry_detail::archiveTexts(*this, textFields(), out);
    // A deviceInfo that isn't an object is written as {}.
    out["deviceInfo"] = deviceInfo.is_object() ? deviceInfo : nlohmann::json::object();
    out["isUpgradeReady"] = isUpgradeReady;
    out["isRepairReady"] = isRepairReady;
    return out;
}

Device Device::fromArchive(const nlohmann::json& record) {
    Device d;
    registry_detail::readTexts(d, textFields(), record);
    // Only string values of the stored deviceInfo survive; other values are dropped.
    d.deviceInfo = registry_detail::textDictionary(record, "deviceInfo");
    d.isUpgradeReady = jsonBool(record, "isUpgradeReady");
    d.isRepairReady = jsonBool(record, "isRepairReady");
    return d;
}

bool Device::isContentsEqualTo(const Device& other) const {
    // locationId is not archived, so records differing only in location compare equal.
    const nlohmann::json a = archive(), b = other.archive();
    for (const auto& key : archivedKeys()) {
        const auto& va = a[key];
        const auto& vb = b[key];
        if (isEmptyValue(va) && isEmptyValue(vb)) continue;
        if (va != vb) {
            // Logs both values of the first differing key and stops there.
            logf("property val = %s", va.dump().c_str());
            logf("property val = %s", vb.dump().c_str());
            return false;
        }
    }
    return true;
}

}  // namespace brx::kite
