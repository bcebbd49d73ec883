#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/notification_center.h"
#include "vela/dev/event_sink.h"
#include "vela/dev/file_list.h"
#include "vela/engine/lumo_device.h"

namespace brx {

class Clock;

// Drives one flash through Q9Plugin.bundle: starts the engine, turns its notifications (for this
// port only) into events 35, 16 and 21 on the engine's thread, and parks the worker until the end.
class EngineSession {
  public:
    EngineSession(std::string enginePath, EventSink emit, Clock& clock);
    ~EngineSession();

    // True when the engine has started flashing.
    bool uploadToDevice(const std::string& portPath, const FileList& fileList,
                        const std::string& pitPath, const std::string& firmwareVersion);
    // Parks until an end notification was handled (returns at once when it already was), then
    // finalises and releases the engine.
    void waitForEnd();

  private:
    void addDeviceDownloadObserver();
    void removeDeviceDownloadObserver();
    void deviceDownloadStatusNotification(const Notification& note);

    std::string enginePath_;
    EventSink emit_;
    Clock& clock_;
    std::string port_;
    std::unique_ptr<LumoDeviceProtocol> q9Instance_;
    std::mutex mutex_;
    std::condition_variable waitSend_;
    bool ended_ = false;
    double deviceProgress_ = 0;
    double deviceLength_ = 0;
    std::vector<NotificationCenter::ObserverId> observers_;
};

// Where the engine bundle is: inside the device plugin's own bundle, or, when that is unknown,
// "<appSupportDir>/VELADEV.bundle/Contents/Linux/Q9Plugin.bundle".
std::string q9BundlePath();

}  // namespace brx
