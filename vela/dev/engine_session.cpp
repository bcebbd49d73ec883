/*
 * Runs one firmware flash through an engine loaded from a bundle and relays its notifications as
 * events. uploadToDevice starts the engine and registers observers. The notification handler adds
 * up progress and turns an end notification into one final event, sets ended_ and wakes
 * waitForEnd, which then finalises the engine. mutex_ guards observers_, ended_ and the progress
 * counters, which the handler's thread and the caller share.
 */
#include "vela/dev/engine_session.h"

#include "common/settings/configuration.h"
#include "common/settings/folders.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "vela/common/event_tags.h"
#include "vela/common/plugin_bundle.h"
#include "vela/common/plugin_host.h"

namespace brx {

std::string q9BundlePath() {
    std::string own = velaDevBundlePath();
    if (own.empty())
        own = joinPath(Folders::current(Configuration{}.kiteBundleIdentifier).appSupportDir,
                       "VELADEV.bundle");
    return joinPath(own, "Contents/Linux/Q9Plugin.bundle");
}

EngineSession::EngineSession(std::string enginePath, EventSink emit, Clock& clock)
    : enginePath_(std::move(enginePath)), emit_(std::move(emit)), clock_(clock) {}

// The observers go first because their lambdas capture this. The engine is finalised here only
// when uploadToDevice kept it and waitForEnd has not already released it.
EngineSession::~EngineSession() {
    removeDeviceDownloadObserver();
    if (q9Instance_) q9Instance_->finalizePlugin();
}

void EngineSession::addDeviceDownloadObserver() {
    auto& center = NotificationCenter::defaultCenter();
    std::lock_guard lock(mutex_);
    for (const char* name : {LUMO_NOTI_UPDATE_START, LUMO_NOTI_PROGRESS, LUMO_NOTI_UPDATE_COMPLETED,
                             LUMO_NOTI_UPDATE_CANCELED, LUMO_NOTI_MESSAGE_ERROR, LUMO_NOTI_MESSAGE})
        observers_.push_back(center.addObserver(
            name, [this](const Notification& n) { deviceDownloadStatusNotification(n); }));
}

// removeObserver is called without holding mutex_. A second call does nothing, because the first
// one swapped the list out empty.
void EngineSession::removeDeviceDownloadObserver() {
    std::vector<NotificationCenter::ObserverId> ids;
    {
        std::lock_guard lock(mutex_);
        ids.swap(observers_);
    }
    for (auto id : ids) NotificationCenter::defaultCenter().removeObserver(id);
}

bool EngineSession::uploadToDevice(const std::string& portPath, const FileList& fileList,
                                   const std::string& pitPath, const std::string& firmwareVersion) {
    logf("[bundlePath:%s]", enginePath_.c_str());
    auto factory = reinterpret_cast<LumoDeviceFactory>(loadBundleFactory(enginePath_));
    // A missing factory or a failed initializePlugin returns before any observer is registered, so
    // there is nothing to undo.
    if (!factory) return false;
    std::unique_ptr<LumoDeviceProtocol> engine(factory());
    if (!engine || !engine->initializePlugin()) {
        logf("[initializePlugin Failed]");
        return false;
    }
    engine->setClock(&clock_);
    engine->setFirmwareVersion(firmwareVersion);
    // port_ is set before the observers exist, so the handler's port filter is right from the
    // first notification.
    port_ = portPath;
    addDeviceDownloadObserver();
    engine->setupDevice(portPath);
    // An empty pitPath skips both setPitPath and setOption.
    if (!pitPath.empty()) {
        engine->setPitPath(pitPath);
        engine->setOption(true, false, false, false);
    }
    // On failure q9Instance_ is never set, so neither the destructor nor waitForEnd would finalise
    // this engine; it must be undone here.
    if (!engine->updateFirmware(fileList)) {
        removeDeviceDownloadObserver();
        engine->finalizePlugin();
        return false;
    }
    q9Instance_ = std::move(engine);
    return true;
}

void EngineSession::deviceDownloadStatusNotification(const Notification& note) {
    if (note.object != port_) return;  // another phone's flash
    const std::string& name = note.name;
    // LUMO_NOTI_MESSAGE is observed but has no effect.
    if (name == LUMO_NOTI_MESSAGE) return;
    if (name == LUMO_NOTI_UPDATE_START || name == LUMO_NOTI_PROGRESS) {
        double done, total;
        {
            std::lock_guard lock(mutex_);
            if (ended_) return;
            // A start notification resets the count and takes the total from MAXVALUE, 0 when that
            // key is absent. Progress notifications add increments: a start with 1000 followed by
            // two progress notifications of 100 emits (0,1000), (100,1000) and (200,1000).
            if (name == LUMO_NOTI_UPDATE_START) {
                logf("%s", name.c_str());
                deviceProgress_ = 0;
                deviceLength_ = note.userInfo.value(LUMO_KEY_MAXVALUE, 0.0);
            } else {
                deviceProgress_ += note.userInfo.value(LUMO_KEY_PROGRESS, 0.0);
            }
            done = deviceProgress_;
            total = deviceLength_;
        }
        // The event is emitted outside the lock, using copies taken under it.
        emit_(VELADEVICE_UPLOAD_SEND_PRGS, done, total);
        return;
    }
    int tag = 0, code = 0;
    if (name == LUMO_NOTI_UPDATE_COMPLETED)
        tag = VELADEVICE_UPLOAD_SUCCESS;
    else if (name == LUMO_NOTI_UPDATE_CANCELED)
        tag = VELADEVICE_UPLOAD_SEND_FAIL, code = -2;
    else if (name == LUMO_NOTI_MESSAGE_ERROR)
        tag = VELADEVICE_UPLOAD_SEND_FAIL, code = -3;
    else
        return;
    {
        std::lock_guard lock(mutex_);
        // Once ended_ is set, later end notifications stop here.
        if (ended_) return;
    }
    // Observers are removed before the final event is emitted.
    removeDeviceDownloadObserver();
    logf("%s", name.c_str());
    if (tag == VELADEVICE_UPLOAD_SUCCESS)
        emit_(tag, nullptr, nullptr);
    else
        emit_(tag, code, nullptr);
    {
        // ended_ is set only after the final event has gone out, so waitForEnd never returns
        // before it.
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    waitSend_.notify_all();
}

void EngineSession::waitForEnd() {
    {
        std::unique_lock lock(mutex_);
        // The predicate makes this return at once when the end was already handled, and it also
        // covers spurious wakeups.
        waitSend_.wait(lock, [this] { return ended_; });
    }
    // Resetting the engine after finalising keeps the destructor from finalising it a second time.
    if (q9Instance_) {
        q9Instance_->finalizePlugin();
        q9Instance_.reset();
    }
}

}  // namespace brx
