/*
 * Reacts to the installer program ending, by polling to eject its volume, and to phone arrivals,
 * by reading the phone's identity on a worker and recording it in the registry's device list.
 * Every read goes through readOnWorker, which takes the connection lock, runs a reader with copies
 * of shared state only, and posts the result back to the main thread while the hand-over is still
 * alive. mustGetDevconinfo_ decides whether an arrival is read at all, and arrivalRead_ keeps one
 * read per arrival. The menu check walks the connected phones one read at a time through a shared
 * Check and ends with the matched "model:IMEI" entries.
 */
#include "wren/core/bootstrap_handover.h"

#include <cstdio>
#include <cstdlib>

#include "common/registry/imei.h"
#include "platform/archive.h"
#include "platform/connection_lock.h"
#include "platform/file_util.h"
#include "platform/log.h"

namespace brx::wren {

namespace {

// Splits on dots and reads each part with strtol, so a part that is not a number counts as 0. For
// example, "4.4.2" gives {4,4,2}, "4.4a" gives {4,4}, "4." gives {4,0} and "" gives {0}.
std::vector<long> versionNumbers(const std::string& text) {
    std::vector<long> parts;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t dot = text.find('.', start);
        parts.push_back(std::strtol(text.substr(start, dot - start).c_str(), nullptr, 10));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts;
}

// A missing key reads as an empty string, so callers treat absent and empty alike.
std::string value(const at::DeviceProperties& info, const char* key) {
    const auto it = info.find(key);
    return it == info.end() ? std::string() : it->second;
}

// A record carries a phone's identity when it has an IMEI (the registry reads a missing one as
// fourteen zeros).
bool hasIdentity(const Device& d) {
    if (!d.deviceInfo.is_object()) return false;
    const std::string imei = jsonString(d.deviceInfo, "IMEI");
    // An IMEI that normalizes the same as an empty one counts as no identity.
    return !imei.empty() && imeiNormalized(imei) != imeiNormalized("");
}

}  // namespace

// Compares the first two numbers with 4.4, and the first that differs decides; missing parts count
// as 0. For example, "4.3.1" gives false, "5" gives true, "4.4" gives true and "4" gives false.
bool androidAtLeast44(const std::string& version) {
    if (version.empty()) return false;
    auto have = versionNumbers(version);
    const std::vector<long> want = {4, 4};
    for (size_t i = 0; i < want.size(); ++i) {
        const long h = i < have.size() ? have[i] : 0;
        if (h != want[i]) return h > want[i];
    }
    return true;
}

// The destructor clears this delegate again, so the registry never calls a destroyed hand-over.
BootstrapHandover::BootstrapHandover(BootstrapEnvironment env) : env_(std::move(env)) {
    env_.registry->setDelegate(this);
}

BootstrapHandover::~BootstrapHandover() {
    // A read waiting for its turn does not start; the one running ends before the registry it
    // uses can go, and the results they posted find the hand-over gone.
    shared_->alive.store(false);
    // alive goes false first, so queued reads skip and a running reader's gone() turns true before
    // the join waits for it.
    workers_.joinAll();
    stopEjectTimer();
    env_.registry->setDelegate(nullptr);
    if (env_.registry->isUSBNotiferAdded()) env_.registry->removeUSBNotifier();
}

void BootstrapHandover::stopEjectTimer() {
    if (ejectTimer_ != 0) env_.main->cancelTimer(ejectTimer_);
    ejectTimer_ = 0;
}

// The timer repeats every kEjectInterval. The USB notifier is added so the phone reappearing
// reaches deviceDetected, which stops this polling.
void BootstrapHandover::startBootstrapEject(const std::string& volumePath) {
    stopEjectTimer();
    ejectVolume_ = volumePath;
    ejectTimer_ = env_.main->startTimer(kEjectInterval, true, [this] { diskEjectTimerHandler(); });
    if (!env_.registry->isUSBNotiferAdded()) env_.registry->addUSBNotifier();
}

// Each -1 from CDEjectWithPath counts one try; after kEjectAttempts tries the polling gives up and
// forgets the volume. A success stops the timer and makes the next arrival be read.
void BootstrapHandover::diskEjectTimerHandler() {
    if (diskEjectCheckingCount_ >= kEjectAttempts) {
        logf("%s", "Disk not found. Disk ejection fail.");
        diskEjectCheckingCount_ = 0;
        phoneVolumePath_.clear();
        return stopEjectTimer();
    }
    // While an arrival is expected, the tick neither ejects nor counts a try.
    if (mustGetDevconinfo_) return;
    if (env_.registry->CDEjectWithPath(ejectVolume_) == -1) {
        logf("%s", "Disk not found. waiting...");
        ++diskEjectCheckingCount_;
        return;
    }
    logf("%s", "Disk found.");
    diskEjectCheckingCount_ = 0;
    phoneVolumePath_.clear();
    stopEjectTimer();
    mustGetDevconinfo_ = true;
}

// Only the bootstrap program, under its current or old identifier, counts, and nothing happens
// while Kite runs. phoneVolumePath_ is only set by an earlier launch from the volume, so an
// unmatched ending ejects with an empty path.
void BootstrapHandover::appTerminated(const std::string& bundleIdentifier,
                                      const std::string& programPath) {
    const auto& s = *env_.settings;
    if (bundleIdentifier != s.BootstrapBundleIdentifier &&
        bundleIdentifier != s.oldBootstrapBundleIdentifier)
        return;
    if (env_.isRunning && env_.isRunning(s.KiteBundleIdentifier)) return;
    if (env_.isOnVolume && env_.isOnVolume(programPath)) {
        // Started from the installer volume: remember the volume (the folder of its bundle).
        phoneVolumePath_ = parentPath(programPath);
        return;
    }
    startBootstrapEject(phoneVolumePath_);
}

// Prefers MTP with the dynamic profile for Android 4.4 and later. Anything else, including an
// unopened MTP device or an unknown version, falls back to the port. For example, "4.3" is read
// through the port.
std::optional<at::DeviceProperties> readPhoneIdentity(DeviceManager& dm, const std::string& path,
                                                      const std::string& locationText) {
    std::optional<at::DeviceProperties> info;
    std::optional<std::string> android;
    const bool mtpOpen = dm.openMTPDevice(locationText);
    if (mtpOpen) {
        const bool extension = dm.isSupportHalvardMTPExtension().has_value();
        const auto model = dm.mtpModelName();
        if (extension && model && dm.saveDynamicProfile(*model))
            android = dm.checkAndroidOSVersion(*model);
        if (android && androidAtLeast44(*android))
            info = dm.checkDeviceInfoUsingDynamicProfile(*model);
    }
    if (!android || !androidAtLeast44(*android)) {
        if (dm.openPortWithPath(path) == 0) {
            info = dm.checkDeviceInfo();
            dm.closePort();
        }
    }
    // Closed after the port fallback too, so both reads never overlap on a closed MTP handle.
    if (mtpOpen) dm.closeMTPDevice();
    return info;
}

void BootstrapHandover::readOnWorker(
    std::optional<std::pair<std::string, std::string>> pathAndLocation,
    std::function<void(ReadResult)> then) {
    // The worker gets copies only: it never touches the hand-over itself.
    auto reader = env_.readIdentity;
    if (!reader)
        reader = [](DeviceManager& dm, const std::string& path, const std::string& location,
                    const std::function<bool()>&) { return readPhoneIdentity(dm, path, location); };
    workers_.start([shared = shared_, main = env_.main, registry = env_.registry,
                    lockPath = env_.settings->connectionLockPath, reader = std::move(reader),
                    pathAndLocation = std::move(pathAndLocation), then = std::move(then)] {
        ReadResult result;
        {
            // readMutex makes reads run one at a time, and a waiting read checks alive only once
            // it gets its turn.
            std::lock_guard one(shared->readMutex);
            if (shared->alive.load()) {
                // Held by a live process (a dead holder's lock is released by the kernel): the
                // phone is that program's now. The file stays: deleting it would let the next
                // taker lock a new file while the holder still talks to the phone.
                ConnectionLock lock(lockPath);
                if (!lock.tryLock()) {
                    result.outcome = ReadOutcome::LockHeld;
                } else if (!pathAndLocation) {
                    result.outcome = ReadOutcome::NoPath;
                } else {
                    result.outcome = ReadOutcome::Read;
                    // Captured by reference: it must not outlive this block, where shared still
                    // exists.
                    const std::function<bool()> gone = [&shared] { return !shared->alive.load(); };
                    result.info =
                        reader(*registry, pathAndLocation->first, pathAndLocation->second, gone);
                }
            }
        }
        // No branch above sets Cancelled, so the result keeps that outcome only if it started with
        // it; such a result is not posted.
        if (result.outcome == ReadOutcome::Cancelled) return;
        main->post([shared, then, result = std::move(result)] {
            // then runs on the main thread and only if the hand-over still exists when the post is
            // handled.
            if (shared->alive.load()) then(result);
        });
    });
}

void BootstrapHandover::deviceDetected(const std::vector<std::string>& paths,
                                       const std::vector<std::uint32_t>& locationIds) {
    std::string pathList, idList;
    for (const auto& p : paths) pathList += (pathList.empty() ? "" : ", ") + p;
    for (auto id : locationIds) idList += (idList.empty() ? "" : ", ") + std::to_string(id);
    logf("device detected : paths (%s) , locationID (%s)", pathList.c_str(), idList.c_str());
    if (arrivalRead_) {
        // The phone's other interfaces arriving while its identity is read: one read per arrival.
        logf("%s", "device info read running");
        return;
    }
    // An arrival during eject polling means the phone has come back: the polling ends and its
    // identity is expected.
    if (ejectTimer_ != 0) {
        diskEjectCheckingCount_ = 0;
        phoneVolumePath_.clear();
        stopEjectTimer();
        mustGetDevconinfo_ = true;
    }
    const auto& config = env_.settings->configuration;
    // A running Lumo or Ferrylink owns the phone, so the user is alerted and the arrival is not
    // read.
    if (env_.isRunning && env_.isRunning(config.lumoBundleIdentifier)) {
        mustGetDevconinfo_ = false;
        env_.screens->alert({"WREN_LumoIsRunning", {}});
    } else if (env_.isRunning && env_.isRunning(config.ferrylinkBundleIdentifier)) {
        mustGetDevconinfo_ = false;
        env_.screens->alert({"WREN_FerrylinkIsRunning", {}});
    }
    // Not expected: nothing to read, so the lock is not taken either.
    if (!mustGetDevconinfo_) return;

    std::optional<std::pair<std::string, std::string>> target;
    size_t index = 0;
    while (index < paths.size() && paths[index].empty()) ++index;
    // Pairs the first non-empty path with the location id at the same index, written in hex. If
    // that index has no id, the target stays empty and the read ends as NoPath.
    if (index < paths.size() && index < locationIds.size()) {
        char location[16];
        std::snprintf(location, sizeof location, "%x", locationIds[index]);
        target.emplace(paths[index], location);
    }
    arrivalRead_ = true;
    readOnWorker(std::move(target), [this](ReadResult r) { arrivalReadEnded(r); });
}

void BootstrapHandover::arrivalReadEnded(const ReadResult& result) {
    arrivalRead_ = false;
    switch (result.outcome) {
        // A held lock ends the expectation but keeps the USB notifier, unlike the other outcomes.
        case ReadOutcome::LockHeld:
            logf("%s", "connection lock fail");
            mustGetDevconinfo_ = false;
            return;
        case ReadOutcome::NoPath:
            logf("%s", "device detected, but devPath is nil");
            return finishArrival();
        case ReadOutcome::Read:
            break;
        case ReadOutcome::Cancelled:
            return;
    }
    const auto& info = result.info;
    // The record is updated before the window opens, and the window opens only if none is open
    // already.
    if (info && !info->empty()) updateDevInfo(value(*info, "MN"), *info);
    if (info && !info->empty() && !(env_.firmwareWindowOpen && env_.firmwareWindowOpen()) &&
        env_.openFirmwareWindow)
        env_.openFirmwareWindow(value(*info, "MN"), value(*info, "IMEI"));
    finishArrival();
}

void BootstrapHandover::finishArrival() {
    mustGetDevconinfo_ = false;
    if (env_.registry->isUSBNotiferAdded()) env_.registry->removeUSBNotifier();
}

// A menu check in progress: the phones still to read and those found so far.
struct BootstrapHandover::Check {
    std::vector<std::pair<std::string, std::string>> phones;
    size_t next = 0;
    std::vector<std::string> found;
    std::function<void(std::vector<std::string>)> done;
};

void BootstrapHandover::connectedRegisteredPhones(
    std::function<void(std::vector<std::string>)> done) {
    auto check = std::make_shared<Check>();
    check->done = std::move(done);
    env_.registry->reLoadDeviceInfoFile();
    check->phones = env_.registry->checkConnDevice();
    checkNextPhone(check);
}

// Each call either finishes or starts exactly one read whose callback calls back in here, so done
// runs once per check.
void BootstrapHandover::checkNextPhone(const std::shared_ptr<Check>& check) {
    auto finish = [&] {
        if (check->done) check->done(std::move(check->found));
    };
    if (check->next >= check->phones.size()) return finish();
    const auto& config = env_.settings->configuration;
    // The running-program check is repeated before every phone, since Lumo or Ferrylink may start
    // mid-check.
    if (env_.isRunning && env_.isRunning(config.lumoBundleIdentifier)) {
        env_.screens->alert({"WREN_LumoIsRunning", {}});
        return finish();
    }
    if (env_.isRunning && env_.isRunning(config.ferrylinkBundleIdentifier)) {
        env_.screens->alert({"WREN_FerrylinkIsRunning", {}});
        return finish();
    }
    // next moves on before the read, so a callback that calls back in never reads the same phone
    // twice.
    const auto phone = check->phones[check->next++];
    readOnWorker(phone, [this, check](ReadResult r) {
        if (r.outcome == ReadOutcome::LockHeld) {
            logf("%s", "connection lock fail");
            // Moving next to the end makes the recursive call finish with what was found so far.
            check->next = check->phones.size();
            return checkNextPhone(check);
        }
        if (!r.info || r.info->empty()) {
            logf("%s", "No device info");
            return checkNextPhone(check);
        }
        DeviceManager& dm = *env_.registry;
        const std::string model = value(*r.info, "MN");
        const std::string imei = imeiNormalized(value(*r.info, "IMEI"));
        // A phone matches a record of the same model that has an identity and the same normalized
        // IMEI; the entry keeps the IMEI as the phone gave it.
        for (const auto& d : dm.devices()) {
            if (d.deviceModelName == model && hasIdentity(d) &&
                imeiNormalized(jsonString(d.deviceInfo, "IMEI")) == imei) {
                check->found.push_back(model + ":" + value(*r.info, "IMEI"));
                break;
            }
        }
        checkNextPhone(check);
    });
}

void BootstrapHandover::updateDevInfo(const std::string& modelName,
                                      const at::DeviceProperties& info) {
    DeviceManager& dm = *env_.registry;
    dm.reLoadDeviceInfoFile();
    // Without an IMEI nothing is written, because the record could never be matched to this phone
    // again.
    if (value(info, "IMEI").empty()) return;
    nlohmann::json infoJson = nlohmann::json::object();
    for (const auto& [k, v] : info) infoJson[k] = v;
    const std::string imei = imeiNormalized(value(info, "IMEI"));
    // Every path that changes a record saves it and reloads the file, so the in-memory list
    // matches what was written.
    auto finish = [&](Device& d) {
        d.currentBinayrVersion = value(info, "HIDVER");
        dm.saveDeviceLog();
        dm.reLoadDeviceInfoFile();
    };
    // The phone's own record first: a record still without identity would otherwise take it
    // and the phone would be registered twice.
    for (auto& d : dm.devices()) {
        if (d.deviceModelName != modelName || !hasIdentity(d) ||
            imeiNormalized(jsonString(d.deviceInfo, "IMEI")) != imei)
            continue;
        // The phone's own record keeps its other fields; the read values are merged over them.
        for (const auto& [k, v] : infoJson.items()) d.deviceInfo[k] = v;
        return finish(d);
    }
    // Next choice: a record of the model still without identity takes the phone whole.
    for (auto& d : dm.devices()) {
        if (d.deviceModelName != modelName || hasIdentity(d)) continue;
        d.deviceInfo = infoJson;
        return finish(d);
    }
    // Last choice: a new record copied from the first record of the model. With no record of that
    // model, nothing is added.
    for (const auto& first : dm.devices()) {
        if (first.deviceModelName != modelName) continue;
        Device d;
        d.deviceModelName = first.deviceModelName;
        d.version_1 = first.version_1;
        d.deviceModelFullName = first.deviceModelFullName;
        d.isTrue = first.isTrue;
        d.version_2 = first.version_2;
        d.version_3 = first.version_3;
        d.localeCode = first.localeCode;
        d.loadMedia = first.loadMedia;
        d.deviceInfo = infoJson;
        d.currentBinayrVersion = value(info, "HIDVER");
        // The loop returns right after this push, which may move the elements that first refers
        // to.
        dm.devices().push_back(d);
        dm.saveDeviceLog();
        dm.reLoadDeviceInfoFile();
        return;
    }
}

}  // namespace brx::wren
