/*
 * Converts Wren's registry record of a phone to and from a JSON object. The text fields go through
 * one shared table in both directions. The device-info dictionary, the two ready flags, the file
 * size and the check time are written and read by hand. After reading, the model's full name is
 * worked out again from the model-name XML.
 */
#include "common/registry/wren_device.h"

#include "common/registry/device_fields.h"
#include "common/registry/model_name_xml.h"

namespace brx::wren {

using registry_detail::TextFields;

namespace {

// The table is built once, on first use, as a function-local static. Both archive and fromArchive
// use it, so the text keys written and the keys read always match.
const TextFields<Device>& textFields() {
    static const TextFields<Device> fields = registry_detail::sharedTextFields<Device>();
    return fields;
}

}  // namespace

nlohmann::json Device::archive() const {
    nlohmann::json out = nlohmann::json::object();
    registry_detail::archiveTexts(*this, textFields(), out);
    // A deviceInfo that is not a JSON object is archived as an empty object, so a reader always
    // finds a dictionary under this key.
    out["deviceInfo"] = deviceInfo.is_object() ? deviceInfo : nlohmann::json::object();
    out["isUpgradeReady"] = isUpgradeReady;
    out["isRepairReady"] = isRepairReady;
    out["latestDownloadBinaryFileSize"] = latestDownloadBinaryFileSize;
    out["lastUpgradeCheckTime"] = lastUpgradeCheckTime;
    return out;
}

Device Device::fromArchive(const nlohmann::json& record, const std::string& modelNameXmlPath) {
    Device d;
    registry_detail::readTexts(d, textFields(), record);
    d.deviceInfo = registry_detail::textDictionary(record, "deviceInfo");
    d.isUpgradeReady = jsonBool(record, "isUpgradeReady");
    d.isRepairReady = jsonBool(record, "isRepairReady");
    d.latestDownloadBinaryFileSize =
        static_cast<std::int64_t>(jsonNumber(record, "latestDownloadBinaryFileSize"));
    d.lastUpgradeCheckTime = jsonNumber(record, "lastUpgradeCheckTime");
    // This has to run after readTexts, because the lookup needs the deviceModelName that readTexts
    // fills.
    d.deviceModelFullName = brx::deviceModelFullName(modelNameXmlPath, d.deviceModelName);
    return d;
}

bool Device::getDisplayNameFromXml(const std::string& xmlPath, const std::string& keyValue,
                                   std::string& selValue) {
    selValue = displayNameFromModelNameXml(xmlPath, keyValue);
    // An empty display name counts as not found.
    return !selValue.empty();
}

}  // namespace brx::wren
