/*
 * Keeps the phones shown on the screens and links them to the registry. Each item pairs a screen
 * entry with the UIDeviceInfo built from it and from the phone's registry record. Lookups are by
 * location id, and the list keeps arrival order. The free functions find registry records and
 * build the names that popups and phone lists show.
 */
#include "kite/core/device_list.h"

#include <algorithm>

#include "common/registry/imei.h"
#include "platform/archive.h"
#include "kite/core/event_dispatch.h"
#include "kite/core/reboot_wait.h"

namespace brx::kite {
namespace {

// True for a boolean true or a non-zero number; a text such as "true", or a missing key, gives
// false.
bool flag(const nlohmann::json& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    return false;
}

}  // namespace

bool DeviceList::add(const nlohmann::json& entry) {
    const auto location = jsonString(entry, "ui_locationId");
    auto device = deviceFromEntry(entry);
    // The item is replaced in place, so a reconnected phone keeps its position in the list.
    for (auto& item : items_)
        if (item.device.locationId == location) {
            // A second report keeps what the flows learnt about the phone.
            device.upgradeFail = device.upgradeFail || item.device.upgradeFail;
            device.repairFail = device.repairFail || item.device.repairFail;
            // Failure flags are ORed, so neither a new report nor a reread record clears one
            // already set; the completed repair is taken from the old device alone.
            device.repairCompleted = item.device.repairCompleted;
            item = Item{entry, device};
            return false;
        }
    items_.push_back(Item{entry, device});
    return true;
}

void DeviceList::remove(const std::string& locationId) {
    items_.erase(std::remove_if(items_.begin(), items_.end(),
                                [&](const Item& i) { return i.device.locationId == locationId; }),
                 items_.end());
}

bool DeviceList::contains(const std::string& locationId) const {
    return device(locationId).has_value();
}

std::optional<UIDeviceInfo> DeviceList::device(const std::string& locationId) const {
    for (const auto& item : items_)
        if (item.device.locationId == locationId) return item.device;
    return std::nullopt;
}

std::optional<nlohmann::json> DeviceList::entry(const std::string& locationId) const {
    for (const auto& item : items_)
        if (item.device.locationId == locationId) return item.entry;
    return std::nullopt;
}

// Once a location has been removed, a flow's update to it is lost, and an empty location id
// changes nothing.
void DeviceList::update(const UIDeviceInfo& device) {
    for (auto& item : items_)
        if (item.device.locationId == device.locationId && !device.locationId.empty())
            item.device = device;
}

std::vector<UIDeviceInfo> DeviceList::devices() const {
    std::vector<UIDeviceInfo> out;
    for (const auto& item : items_) out.push_back(item.device);
    return out;
}

UIDeviceInfo DeviceList::deviceFromEntry(const nlohmann::json& entry) const {
    UIDeviceInfo d;
    d.locationId = jsonString(entry, "ui_locationId");
    d.isEmDevice = flag(entry, "ui_isEmDevice");
    d.model = jsonString(entry, "ui_modelName");
    d.description = jsonString(entry, "deviceName");
    d.phoneNumber = jsonString(entry, "phoneNumber");
    d.IMEI = jsonString(entry, "IMEI");
    // The screen entry's "Unknown" placeholders become empty values again.
    if (d.IMEI == "Unknown") d.IMEI.clear();
    if (d.phoneNumber == "Unknown") d.phoneNumber.clear();
    d.localeCode = "BRX";
    d.usingFactoryBinary = d.isEmDevice;
    if (const Device* record = recordFor(d)) {
        d.version = record->currentBinayrVersion;
        // The record's last flashed version wins, and the version reported at registration is the
        // fallback.
        if (d.version.empty()) d.version = jsonString(record->deviceInfo, "VER");
        // A repair device whose record holds a failed upgrade came back from it; a normal
        // phone's failures are this run's and kept by `add`.
        if (d.isEmDevice) d.upgradeFail = record->repairStatus == "FAIL";
        d.repairFail = record->isRepairFail == "FAIL";
        // A downloaded binary is offered only to a normal phone whose record names one.
        if (!record->latestDownloadBinaryFileName.empty() && !d.isEmDevice) {
            d.binaryFileName = record->latestDownloadBinaryFileName;
            d.latestVersion = record->latestDownloadBinaryVersion;
        }
    }
    return d;
}

const Device* DeviceList::recordFor(const UIDeviceInfo& device) const {
    const auto imei = imeiNormalized(device.IMEI);
    for (const auto& record : registry_.devices()) {
        if (record.deviceModelName != device.model) continue;
        if (markerIsSet(record.isEmergency) != device.isEmDevice) continue;
        // A repair device gives no IMEI, so the first record of its model with the repair marker
        // is taken. A normal phone also needs a non-empty stored IMEI equal to its own.
        if (device.isEmDevice) return &record;
        const auto stored = jsonString(record.deviceInfo, "IMEI");
        if (!stored.empty() && imeiNormalized(stored) == imei) return &record;
    }
    return nullptr;
}

// The repair marker is not checked here, and an empty stored IMEI is compared like any other, so
// the first record of the model with an equal normalised IMEI is returned.
Device* findRecord(DeviceManager& registry, const std::string& model, const std::string& imei) {
    const auto wanted = imeiNormalized(imei);
    for (auto& record : registry.devices()) {
        if (record.deviceModelName != model) continue;
        const auto stored = jsonString(record.deviceInfo, "IMEI");
        if (imeiNormalized(stored) == wanted) return &record;
    }
    return nullptr;
}

std::string phoneName(const UIDeviceInfo& device) {
    return phoneNameFromDescription(device.description);
}

ListedPhoneName listedPhoneName(const nlohmann::json& entry) {
    ListedPhoneName out;
    out.name = jsonString(entry, "deviceName");
    if (out.name.empty()) out.name = jsonString(entry, "ui_modelName");
    // The screen entry says "Unknown" for a number or IMEI the phone did not give.
    out.number = jsonString(entry, "phoneNumber");
    if (out.number == "Unknown") out.number.clear();
    const auto imei = jsonString(entry, "IMEI");
    // The ending is used only when there is no number and only for an IMEI of four or more
    // characters: "123456785678" gives "5678".
    if (out.number.empty() && imei != "Unknown" && imei.size() >= 4)
        out.imeiEnding = imei.substr(imei.size() - 4);
    return out;
}

std::string listedPhoneLine(const nlohmann::json& entry,
                            const std::function<std::string(const std::string&)>& imeiEndingText) {
    const auto listed = listedPhoneName(entry);
    const std::string identity = !listed.number.empty()       ? listed.number
                                 : !listed.imeiEnding.empty() ? imeiEndingText(listed.imeiEnding)
                                                              : std::string();
    // With neither a number nor an IMEI ending the line is the name alone; otherwise the name and
    // the identity are joined by a middle dot with two spaces on each side.
    return identity.empty() ? listed.name : listed.name + "  \u00b7  " + identity;
}

}  // namespace brx::kite
