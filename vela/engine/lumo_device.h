#pragma once
#include <optional>
#include <string>
#include <vector>

namespace brx {

class Clock;

// The flashing engine's notifications, posted on NotificationCenter::defaultCenter() from the
// engine's own thread. The object of every notification is the port path given to setupDevice.
inline constexpr const char* LUMO_NOTI_UPDATE_START = "LUMO_NOTI_UPDATE_START";
inline constexpr const char* LUMO_NOTI_PROGRESS = "LUMO_NOTI_PROGRESS";
inline constexpr const char* LUMO_NOTI_UPDATE_COMPLETED = "LUMO_NOTI_UPDATE_COMPLETED";
inline constexpr const char* LUMO_NOTI_UPDATE_CANCELED = "LUMO_NOTI_UPDATE_CANCELED";
inline constexpr const char* LUMO_NOTI_MESSAGE_ERROR = "LUMO_NOTI_MESSAGE_ERROR";
inline constexpr const char* LUMO_NOTI_MESSAGE = "LUMO_NOTI_MESSAGE";
// User-information keys.
inline constexpr const char* LUMO_KEY_MAXVALUE = "MAXVALUE";
inline constexpr const char* LUMO_KEY_PROGRESS = "PROGRESS";
inline constexpr const char* LUMO_KEY_MESSAGE = "MESSAGE";

// A file list entry: a full path, or no value for a placeholder (skipped by the engine).
using LumoFileList = std::vector<std::optional<std::string>>;

// The flashing engine. One object flashes one phone once.
class LumoDeviceProtocol {
  public:
    virtual ~LumoDeviceProtocol() = default;
    // True when the engine is usable.
    virtual bool initializePlugin() = 0;
    // The download-mode serial port.
    virtual void setupDevice(const std::string& portPath) = 0;
    // The partition table's name; a plain name is looked up in the folder of the images.
    virtual void setPitPath(const std::string& pitPath) = 0;
    virtual void setOption(bool repartition, bool clearEFS, bool updateBoot, bool useLock) = 0;
    // Starts flashing on the engine's thread; true when it started. Exactly one of
    // LUMO_NOTI_UPDATE_COMPLETED, LUMO_NOTI_UPDATE_CANCELED, LUMO_NOTI_MESSAGE_ERROR follows.
    virtual bool updateFirmware(const LumoFileList& files) = 0;
    // Ends the engine: cancels a running flash (which then reports cancellation) and waits for its
    // thread, unless called from that thread.
    virtual void finalizePlugin() = 0;

    // Beyond the six operations: the firmware version sent to the phone, a cancel that returns at
    // once, and the clock for the engine's pauses.
    virtual void setFirmwareVersion(const std::string& version) = 0;
    virtual void cancelUpdate() = 0;
    virtual void setClock(Clock* clock) = 0;
};

// The factory that Q9Plugin.bundle exports under its Info.plist "BRXPluginFactory" name.
using LumoDeviceFactory = LumoDeviceProtocol* (*)();

}  // namespace brx
