/*
 * Carries out one device request on its worker thread. An upload decrypts its parameters, unpacks
 * the firmware package, switches the phone to download mode and hands the files to an
 * EngineSession. A device check sends one command on the download-mode port and reports the reply.
 * Results and progress reach the delegate through raise, either directly or through the sink
 * lambda given to helpers. From construction to destruction the worker also listens for the
 * mode-change result notification, which it only logs.
 */
#include "vela/dev/vela_dev_worker.h"

#include <algorithm>
#include <cstring>

#include "platform/archive.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "vela/common/event_tags.h"
#include "vela/common/vela_cipher.h"
#include "vela/dev/engine_session.h"
#include "vela/dev/mode_change.h"
#include "vela/dev/package_preparation.h"
#include "vela/dev/rooting_response.h"
#include "vela/dev/vela_serial_port.h"

namespace brx {

namespace {
// Applies when DelayTime is missing or not a number. VelaPluginDeviceCheck always replaces the
// port's own default of 0.25 s with this value.
constexpr double kDefaultDelay = 0.05;

double delayOf(const nlohmann::json& dict) {
    auto it = dict.find("DelayTime");
    return it != dict.end() && it->is_number() ? it->get<double>() : kDefaultDelay;
}
}  // namespace

VelaDevWorker::VelaDevWorker(VelaCallbackRef delegate, DeviceWorkerContext context)
    : _delegate(std::move(delegate)), context_(std::move(context)) {
    logf("VelaDevWorker init");
    // The observer captures this, so the destructor must remove it before the worker is gone.
    resultObserver_ = NotificationCenter::defaultCenter().addObserver(
        kKiteChangeVelaResult, [this](const Notification& n) { onRecieveChangeVELA(n); });
}

VelaDevWorker::~VelaDevWorker() {
    NotificationCenter::defaultCenter().removeObserver(resultObserver_);
    logf("VelaDevWorker dealloc");
}

void VelaDevWorker::raise(std::int32_t tag, const nlohmann::json& value1,
                          const nlohmann::json& value2) {
    // Without a delegate, events are dropped silently.
    if (_delegate) _delegate->VelaPluginEvent(this, tag, value1, value2);
}

EventSink VelaDevWorker::sink() {
    // Captures this without ownership, so a sink must not be kept after the worker is destroyed.
    return [this](std::int32_t tag, const nlohmann::json& v1, const nlohmann::json& v2) {
        raise(tag, v1, v2);
    };
}

void VelaDevWorker::onRecieveChangeVELA(const Notification& note) {
    if (jsonBool(note.userInfo, "VELAResult"))
        logf("receive KITE_CHANGE_VELA_RESULT success notification");
    else
        logf("receive KITE_CHANGE_VELA_RESULT fail notification");
}

std::optional<std::string> VelaDevWorker::findBsdPathForDevice(const std::string& locationId,
                                                               bool repairMode) {
    // A missing locator or an empty location id gives no path and never reaches the locator.
    if (!context_.ports || locationId.empty()) return std::nullopt;
    return context_.ports->findBsdPathForDevice(locationId, repairMode);
}

std::optional<std::string> VelaDevWorker::switchToDownloadMode(const nlohmann::json& dict,
                                                               const std::string& locationId,
                                                               double delay) {
    // In repair mode the phone is already expected in download mode, so its port is looked up
    // directly and no switch is attempted.
    if (jsonBool(dict, "RepairMode")) {
        auto path = findBsdPathForDevice(locationId, true);
        logf("fjord device path: %s", path ? path->c_str() : "(null)");
        return path;
    }
    auto path = findBsdPathForDevice(locationId, false);
    logf("normal device path: %s", path ? path->c_str() : "(null)");
    if (!path) return std::nullopt;
    // Progress of the switch: a step after every wait, the last one only once the switch is over.
    const bool throughHost = jsonBool(dict, "MTPSerial");
    // Each port-wait try contributes two steps. For example, with MTPSerial and the default 5
    // tries, total is 10. Without MTPSerial, total is kModeChangeAtSteps + 10.
    const int total = (throughHost ? 0 : kModeChangeAtSteps) + 2 * context_.portWaitTries;
    int done = 0;
    auto step = [&] {
        // Steps are capped at total - 1, so total/total is raised only once the wait is over.
        done = std::min(done + 1, total - 1);
        raise(VELADEVICE_UPLOAD_MODE_PRGS, done, total);
    };
    const bool switched = throughHost
                              ? changeDeviceModeUsingObex(locationId)
                              : changeDeviceModeUsingAT(*path, delay, *context_.clock, step);
    if (!switched) return std::nullopt;
    // Looks for the download-mode port up to portWaitTries times, portWaitInterval apart (2 s by
    // default). If it never appears, the normal-mode path found above is returned.
    for (int attempt = 0; attempt < context_.portWaitTries; ++attempt) {
        if (auto download = findBsdPathForDevice(locationId, true)) {
            path = download;
            break;
        }
        // The pause between two looks, in two halves with a step between them.
        context_.clock->sleepFor(context_.portWaitInterval / 2);
        step();
        context_.clock->sleepFor(context_.portWaitInterval / 2);
        step();
    }
    raise(VELADEVICE_UPLOAD_MODE_PRGS, total, total);
    logf("fjord device path: %s", path->c_str());
    return path;
}

void VelaDevWorker::VelaPluginUploadBinary(const Bytes& param) {
    logf(">> VelaPluginUploadBinary %p, %p", static_cast<void*>(this),
         static_cast<void*>(_delegate.get()));
    // Decryption failure leaves an empty dictionary, so the required fields read as empty and the
    // request ends as "invalid parameter".
    const nlohmann::json dict = velaDecryptDictionary(param).value_or(nlohmann::json::object());
    const std::string locationId = jsonString(dict, "LocationId");
    const std::string version = jsonString(dict, "Version");
    const std::string filePath = jsonString(dict, "FilePath");
    const bool factory = jsonBool(dict, "FactoryBinary");
    // A BinaryInfo that is not an object becomes an empty object, so later lookups in it only find
    // nothing.
    nlohmann::json binaryInfo = dict.contains("BinaryInfo") && dict["BinaryInfo"].is_object()
                                    ? dict["BinaryInfo"]
                                    : nlohmann::json::object();
    const std::string keyText =
        decryptionKeyText(jsonString(dict, "ModelName"), version, binaryInfo, factory);

    if (locationId.empty() || version.empty() || filePath.empty()) {
        raise(VELADEVICE_UPLOAD_MODE_FAIL, locationId, "invalid parameter");
    } else {
        UnzipSettings unzip;
        unzip.archiver = context_.archiver;
        // The host's work folder for this run, taken only when it is a folder that exists.
        std::string workFolder = jsonString(dict, "WorkFolder");
        // An empty WorkFolder, or one that does not exist, lets package preparation work beside
        // the package instead.
        if (!workFolder.empty() && !isDirectory(workFolder)) {
            logf("work folder %s is missing: working beside the package", workFolder.c_str());
            workFolder.clear();
        }
        FileList list = prepareFirmwarePackage({filePath, keyText, binaryInfo, factory, workFolder},
                                               unzip, sink(), *context_.clock);
        std::string described;
        // Entries may be empty, and they are logged as "(null)".
        for (const auto& entry : list) described += (entry ? *entry : "(null)") + "\n";
        logf("file list:\n%s", described.c_str());
        // An empty file list is the only sign that preparation failed.
        if (list.empty()) {
            raise(VELADEVICE_UPLOAD_MODE_FAIL, locationId, "unzip  fail");
        } else if (auto port = switchToDownloadMode(dict, locationId, delayOf(dict)); !port) {
            raise(VELADEVICE_UPLOAD_MODE_FAIL, locationId, "mode change fail");
        } else {
            // The session reports through this worker's sink, and waitForEnd keeps this thread in
            // the call until the session ends.
            EngineSession session(context_.enginePath, sink(), *context_.clock);
            if (session.uploadToDevice(*port, list, jsonString(binaryInfo, "device_pit_file"),
                                       version)) {
                session.waitForEnd();
            } else {
                logf("failed to start uploadToDevice");
                raise(VELADEVICE_UPLOAD_SEND_FAIL, -1, nullptr);
            }
        }
    }
    logf("<< VelaPluginUploadBinary %p, %p", static_cast<void*>(this),
         static_cast<void*>(_delegate.get()));
}

void VelaDevWorker::VelaPluginDeviceCheck(const Bytes& param) {
    // Held for the whole check, so two checks on the same worker never share a port.
    std::lock_guard guard(lock_);
    logf(">> VelaPluginDeviceCheck %p, %p", static_cast<void*>(this),
         static_cast<void*>(_delegate.get()));
    const nlohmann::json dict = velaDecryptDictionary(param).value_or(nlohmann::json::object());
    const std::string command = jsonString(dict, "EmergencyCommand");
    const std::string locationId = jsonString(dict, "LocationId");
    // The check always looks for the port in download mode (repair true).
    auto path = findBsdPathForDevice(locationId, true);
    VelaSerialPort port(*context_.clock);
    port.setDelayTime(delayOf(dict));
    if (!path) {
        raise(VELADEVICE_CHECK_FAIL, locationId, "invalid parameter");
    } else if (!port.openByPath(*path)) {
        raise(VELADEVICE_CHECK_FAIL, locationId, "open fail");
    } else if (!port.writeASCII(command)) {
        raise(VELADEVICE_CHECK_FAIL, locationId, "write fail");
    } else {
        // One byte more than the read may fill, and zeroed, so the reply always ends with a NUL
        // for the string constructor below.
        std::uint8_t buf[1025];
        std::memset(buf, 0, sizeof buf);
        int n = port.readUntil(2.0, buf, 1024, 4);
        if (n < 4) {
            raise(VELADEVICE_CHECK_FAIL, locationId, "read fail");
        } else {
            // The mask ignores the lowest bit, so a first byte of 0x12 or 0x13 goes to the rooting
            // parser. Any other reply is taken as text.
            std::string answer = (buf[0] & 0xFE) == 0x12
                                     ? parseRootingResponse(buf, static_cast<size_t>(n))
                                     : std::string(reinterpret_cast<const char*>(buf));
            logf("VelaPluginDeviceCheck:%s", answer.c_str());
            raise(VELADEVICE_CHECK_SUCCESS, locationId, answer);
        }
    }
    // Also reached on every failure branch. The destructor's close then finds the descriptor
    // already reset and does nothing.
    port.close();
    logf("<< VelaPluginDeviceCheck %p, %p", static_cast<void*>(this),
         static_cast<void*>(_delegate.get()));
}

}  // namespace brx
