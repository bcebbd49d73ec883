/*
 * Keeps the device registry in step with connected phones and asks the server whether a phone's
 * model is supported. Each ConnectionRegistry method reloads the registry file before reading it
 * and saves the device log after changing records. Records are matched by model name and an IMEI
 * normalised on both sides, and in most methods by the repair marker too. SupportCheck sends an
 * encrypted query and waits for the answer that the event handling files under the query's key. It
 * then turns that answer into a yes or no, updating the firmware cache or the registry and showing
 * a popup on a refusal.
 */
#include "kite/core/connection_registry.h"

#include <cstdlib>

#include "common/registry/imei.h"
#include "kite/core/connection_rules.h"
#include "kite/core/reboot_wait.h"
#include "platform/archive.h"
#include "platform/log.h"
#include "vela/common/vela_cipher.h"

namespace brx::kite {
namespace {

// A record without an object of device information counts as having an empty IMEI, normalised like
// any other.
std::string storedImei(const Device& record) {
    return imeiNormalized(record.deviceInfo.is_object() ? jsonString(record.deviceInfo, "IMEI")
                                                        : std::string());
}

bool hasDeviceInfo(const Device& record) {
    return record.deviceInfo.is_object() && !record.deviceInfo.empty();
}

// The integer value of an answer text or number, as a leading decimal number (0 when none).
int integerValue(const nlohmann::json& answer) {
    // Callers pass only texts or numbers; "400 Bad" gives 400, and a text without leading digits
    // gives 0.
    if (answer.is_number()) return answer.get<int>();
    return std::atoi(answer.get<std::string>().c_str());
}

}  // namespace

bool ConnectionRegistry::isRegisteredDevice(const nlohmann::json& deviceInfo) {
    registry_.reLoadDeviceInfoFile();
    const auto model = jsonString(deviceInfo, "MN");
    const auto imei = imeiNormalized(jsonString(deviceInfo, "IMEI"));
    const bool repairDevice = jsonBool(deviceInfo, "ui_isEmDevice");
    logf("isRegisteredDevice (model = %s, IMEI = %s", model.c_str(), imei.c_str());
    // The first record with the same model, IMEI and repair marker decides, and later duplicates
    // are never looked at. It counts only when it is not marked "NOTAVAILABLE" and holds device
    // information, so a phone the server refused stays unregistered.
    for (const auto& record : registry_.devices()) {
        if (record.deviceModelName != model || storedImei(record) != imei ||
            markerIsSet(record.isEmergency) != repairDevice)
            continue;
        if (record.status != "NOTAVAILABLE" && hasDeviceInfo(record)) {
            logf("connected device is registered device. (model = %s, IMEI = %s)", model.c_str(),
                 imei.c_str());
            return true;
        }
        logf("connected device is not registered device. (model = %s, IMEI = %s)", model.c_str(),
             imei.c_str());
        return false;
    }
    return false;
}

void ConnectionRegistry::updateDeviceInfo(const nlohmann::json& deviceInfo) {
    registry_.reLoadDeviceInfoFile();
    if (!deviceInfo.is_object() || !deviceInfo.contains("IMEI")) return;
    const auto model = jsonString(deviceInfo, "MN");
    const auto imei = imeiNormalized(jsonString(deviceInfo, "IMEI"));
    const auto hidden = jsonString(deviceInfo, "HIDVER");
    auto& list = registry_.devices();
    const Device* first = nullptr;
    // Repair records are skipped. The first record of the model without device information takes
    // the report whole, a record with the same IMEI gets the report's keys merged over its own,
    // and other phones' records are passed over. Only the first record taken is changed, given the
    // "HIDVER" version and saved.
    for (auto& record : list) {
        if (record.isEmergency == "YES" || record.deviceModelName != model) continue;
        if (!first) first = &record;
        if (!hasDeviceInfo(record)) {
            record.deviceInfo = deviceInfo;
        } else if (storedImei(record) == imei) {
            for (const auto& [key, value] : deviceInfo.items()) record.deviceInfo[key] = value;
        } else {
            continue;
        }
        record.currentBinayrVersion = hidden;
        registry_.saveDeviceLog();
        registry_.reLoadDeviceInfoFile();
        return;
    }
    // When every record of the model belongs to other phones, a new one is made for this phone,
    // with its model data copied from the first record of the model.
    if (!first) return;  // no record of that model: nothing to store
    Device added;
    added.deviceModelName = first->deviceModelName;
    added.version_1 = first->version_1;
    added.deviceModelFullName = first->deviceModelFullName;
    added.isTrue = first->isTrue;
    added.version_2 = first->version_2;
    added.version_3 = first->version_3;
    added.localeCode = first->localeCode;
    added.loadMedia = first->loadMedia;
    added.deviceInfo = deviceInfo;
    added.currentBinayrVersion = hidden;
    list.push_back(added);
    registry_.saveDeviceLog();
    registry_.reLoadDeviceInfoFile();
}

void ConnectionRegistry::refreshDeviceVersionInfo(const nlohmann::json& deviceInfo) {
    registry_.reLoadDeviceInfoFile();
    const auto model = jsonString(deviceInfo, "MN");
    const auto imei = imeiNormalized(jsonString(deviceInfo, "IMEI"));
    const auto hidden = jsonString(deviceInfo, "HIDVER");
    // Only the first normal record of the phone whose version differs is updated; when none
    // differs, nothing is saved.
    for (auto& record : registry_.devices()) {
        if (record.isEmergency == "YES" || record.deviceModelName != model ||
            storedImei(record) != imei || record.currentBinayrVersion == hidden)
            continue;
        logf("Device version updated (%s %s): %s -> %s", model.c_str(), imei.c_str(),
             record.currentBinayrVersion.c_str(), hidden.c_str());
        record.currentBinayrVersion = hidden;
        registry_.saveDeviceLog();
        return;
    }
}

void ConnectionRegistry::makeIsLastConnectedWithKiteForDevice(const nlohmann::json& entry) {
    registry_.reLoadDeviceInfoFile();
    const auto model = jsonString(entry, "ui_modelName");
    auto entryImei = jsonString(entry, "IMEI");
    // The screen entry writes "Unknown" for a missing IMEI; clearing it compares the entry as
    // having no IMEI, as storedImei does for a record without device information.
    if (entryImei == "Unknown") entryImei.clear();
    const bool repairDevice = jsonBool(entry, "ui_isEmDevice");
    for (auto& record : registry_.devices()) {
        const bool isPhone = record.deviceModelName == model &&
                             storedImei(record) == imeiNormalized(entryImei) &&
                             (record.isEmergency == "YES") == repairDevice;
        // Matching records get the "YES" marker and all others lose it, and the log is saved even
        // when nothing changed.
        if (isPhone)
            record.isLastConenctedWithKite = "YES";
        else if (record.isLastConenctedWithKite == "YES")
            record.isLastConenctedWithKite.clear();
    }
    registry_.saveDeviceLog();
}

void ConnectionRegistry::markNotAvailable(const std::string& model, const std::string& imei) {
    registry_.reLoadDeviceInfoFile();
    for (auto& record : registry_.devices()) {
        if (record.deviceModelName != model || storedImei(record) != imeiNormalized(imei)) continue;
        logLine("change device's status to NOTAVAILABLE");
        record.status = "NOTAVAILABLE";
    }
    registry_.saveDeviceLog();
}

SupportCheck::SupportCheck(KiteState& state, Clock& clock, Sender send, FirmwareCache& cache,
                           ConnectionRegistry& registry, Popups popups)
    : state_(state),
      clock_(clock),
      send_(std::move(send)),
      cache_(cache),
      registry_(registry),
      popups_(std::move(popups)) {}

std::optional<nlohmann::json> SupportCheck::querySupportDevice(const nlohmann::json& param,
                                                               const std::string& key) {
    // The key's earlier answer is dropped first, so a stale answer cannot be taken for this query.
    state_.srvResult.forget(key);
    const auto blob = velaEncryptDictionary(param);
    // A query that cannot be encrypted is never sent, and "no answer" is returned, which decide
    // treats as supported.
    if (!blob) return std::nullopt;
    send_(*blob);
    // Waits up to 30 s, polling each second; any answer filed under the key ends the wait, an
    // error value included.
    return state_.srvResult.await(key, clock_, kRounds * kRoundSeconds, kRoundSeconds,
                                  [](const nlohmann::json&) { return true; });
}

bool SupportCheck::checkSupportDevice(const nlohmann::json& param, const std::string& key) {
    return decide(param, querySupportDevice(param, key));
}

bool SupportCheck::decide(const nlohmann::json& param,
                          const std::optional<nlohmann::json>& answer) {
    // No answer in time, an object, an answer that is neither text nor number, and code 0 all let
    // the phone through. An object's latest OS and firmware versions are cached for the phone
    // first.
    if (!answer) return true;
    const auto model = jsonString(param, "ModelName");
    const auto imei = jsonString(param, "IMEI");
    if (answer->is_object()) {
        cache_.updateLatestVersionToDeviceInfoFile(
            {{"MN", model},
             {"IMEI", imei},
             {"LATEST_OS_VER", latestOsVersionText(*answer)},
             {"LATEST_FW_VER", jsonString(*answer, "latest_fw_version")}});
        return true;
    }
    if (!answer->is_string() && !answer->is_number()) return true;
    const int code = integerValue(*answer);
    if (code == 0) return true;
    // Code 400 marks the phone's records "NOTAVAILABLE", so isRegisteredDevice no longer counts
    // it, and shows the not-available popup when one is set; any other non-zero code shows the
    // failure popup with that code.
    if (code == 400) {
        logf("Query support device with error: %i - not support device", code);
        registry_.markNotAvailable(model, imei);
        if (popups_.notAvailableDevice) popups_.notAvailableDevice();
        return false;
    }
    logf("Query support device with error: %i", code);
    if (popups_.checkDeviceSupportFail) popups_.checkDeviceSupportFail(code);
    return false;
}

}  // namespace brx::kite
