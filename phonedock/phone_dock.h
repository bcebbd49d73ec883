#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/mtp/mtp_device_finder.h"
#include "common/usb/change_source.h"
#include "common/usb/usb_scanner.h"
#include "phonedock/backup_format.h"
#include "phonedock/dock_config.h"
#include "phonedock/phone_access.h"
#include "platform/clock.h"
#include "platform/notification_center.h"

namespace brx::dock {

// Notification names and keys as the assistant reads them.
inline constexpr const char* kDeviceUpdateMsg = "DeviceUpdateMsg";
inline constexpr const char* kNotiProgress = "ZDLumoNotiProgress";
inline constexpr const char* kNotiResult = "ZDLumoNotiResult";

// Connect states of "DeviceUpdateMsg".
inline constexpr int kStateConnected = 1;
inline constexpr int kStateLocked = 2;
inline constexpr int kStateDisconnected = 3;
inline constexpr int kStateRepair = 4;

class TransferJob;

struct PhoneDockOptions {
    double answerTimeout = 3.0;    // per block of a modem answer
    double reprobeInterval = 1.0;  // a locked or silent phone is asked again this often
    double modeChangeWait = 10.0;  // for the phone to leave after "AT+VELA?"
    double transferStallTimeout = 30.0;  // a backup or restore with no progress this long ends
    double jobWatchInterval = 0.1;       // how often a running job looks for the phone and stalls
    // The free bytes of the disk holding a folder (statvfs when not given).
    std::function<std::optional<std::uint64_t>(const std::string&)> freeSpace;
};

// The device-connection service: watches the bus on a thread of its own and reports every phone
// that arrives (in normal mode, locked, or as a repair device) and goes; reads identity, battery
// and free space from the phone; switches it to download mode; copies the marker file after a
// flash; and backs up and restores the phone's data to and from a folder (docs/phonedock.md).
//
// Location ids are texts as the USB layer writes them ("1210000").
class PhoneDock {
  public:
    using Options = PhoneDockOptions;
    using ChangeSourceFactory = std::function<std::unique_ptr<ChangeSource>()>;

    PhoneDock(UsbScanner scanner, DockConfig config, Clock& clock,
              NotificationCenter& center = NotificationCenter::defaultCenter(),
              Options options = {}, ChangeSourceFactory factory = {});
    ~PhoneDock();
    PhoneDock(const PhoneDock&) = delete;
    PhoneDock& operator=(const PhoneDock&) = delete;

    // The one service of the process: the bus of BRX_SYSFS_ROOT / BRX_DEV_ROOT, configured from
    // the running program's Info.plist. None when that lacks the service's keys.
    static PhoneDock* sharedInstance();

    void setDefaultAppDataPath(const std::string& path);
    void setEmergencyDevices(const std::vector<int>& productIds);
    // Starts the watch; the phones already there are reported at once. False when the bus can't
    // be watched.
    bool runPhoneDock();
    // Stops the watch; nothing is reported afterwards.
    void exitPhoneDock();
    bool isRunning() const { return thread_.joinable(); }

    // "MN", "PN", "IMEI", "VER", "HIDVER", "PRD", "LocationId" (and "PLATFORMVERSION" when the
    // phone tells it) read from a phone in normal mode; null when it can't be read.
    nlohmann::json getDeviceInfo(const std::string& locationId);
    // Whether a phone of ours is on the bus at the location now: a scan of the bus, not the
    // watch's list (whose news of an unplug may still be on its way).
    bool isOnTheBus(const std::string& locationId) const { return deviceAt(locationId).has_value(); }
    bool changeToVelaMode(const std::string& locationId);
    bool isMTPSerialMode(const std::string& locationId);
    // The file is copied to the phone's marker folder when the phone next comes back in normal
    // mode after it went away or the service was stopped (a flash).
    bool logFileTransferToDeviceAfterSuccess(const std::string& locationId,
                                             const std::string& path);
    bool batteryGetLevel(const std::string& locationId, std::int64_t& batteryLevel,
                         std::int64_t& voltage);
    std::uint64_t freeSpace(const std::string& locationId, int diskIndex);

    // Copies the chosen categories into the folder (which must be missing or empty); blocks until
    // done or cancelled. True when every item was copied and read back intact. One
    // "ZDLumoNotiResult" per item (5 copied, 8 empty, 6 failed, 7 cancelled); a failed item does
    // not stop the next ones unless the phone is gone or stopped answering.
    bool backupStart(const std::string& locationId, const nlohmann::json& contents,
                     const std::string& targetPath, bool encrypt);
    bool saveBackupFileList(const std::string& locationId, int backupType,
                            const std::string& backupSourcePath);
    // The items of a backup folder that hold files: {"num", "name", "count", "size"}.
    nlohmann::json availableRestoreTypeList(const std::string& locationId,
                                            const std::string& backupPath);
    // Writes the items {"InternalItemsInfo": [num, ...]} of the folder back to the phone. True only
    // when every file is back and confirmed by the phone; may be run again until it is. A file
    // the phone already holds with the backup's bytes is left as it is; one that holds other
    // bytes (changed or added on the phone since the backup) is kept and named in the restore's
    // report, unless the data says {"ReplaceChanged": true}.
    bool restoreStart(const std::string& locationId, const std::string& sourcePath,
                      const nlohmann::json& data);
    struct RestoreReport {
        std::vector<std::string> kept;  // phone paths kept because they differ from the backup
        size_t identical = 0;           // files the phone held already, byte for byte
    };
    // What the last restore of the phone at the location met.
    RestoreReport lastRestoreReport(const std::string& locationId) const;
    // The last backup of the phone at the location did not start because the disk holding its
    // folder can't take it: what it needed and what was free.
    struct Shortfall {
        std::uint64_t needed = 0, free = 0;
    };
    std::optional<Shortfall> lastBackupShortfall(const std::string& locationId) const;
    // The phone paths of the last backup's files whose names are as long as a transfer can carry
    // (254 UTF-16 units): the phone may have cut them, so they may come back under a shorter
    // name. They are copied and named to the user before the erase.
    std::vector<std::string> lastBackupNamesAtLimit(const std::string& locationId) const;
    void cancelBackupRestore(const std::string& locationId);
    // The recorded backups of the phone at the location (null: all of them). The phone is known by
    // the IMEI it told the watch on arrival (asked again only when the watch has none), so the
    // main thread asks this without waiting for the phone.
    nlohmann::json backupFileList(const nlohmann::json& locationId);
    bool saveBackupList(const nlohmann::json& list);

    // Category offers: {"num", "name", "type", "count", "size"} per category the phone holds.
    nlohmann::json availableBackupTypeList(const std::string& locationId);
    // True when the phone was read and holds nothing in any category.
    bool isZeroDevice(const std::string& locationId);
    std::string readPlatformVersion(const std::string& locationId);
    // True when the phone keeps data of the maker's memo application.
    bool checkSupportJotter3(const std::string& locationId);

    // Backups a stop or a kill left unfinished (never in backupFileList), of the phone at the
    // location (null: of every phone): {"BackupPath", "LocationId", "IMEI", "MN", "Started"}.
    nlohmann::json partialBackupList(const nlohmann::json& locationId);
    // Removes an unfinished backup folder that partialBackupList lists; never a finished backup.
    bool removePartialBackup(const std::string& backupPath);
    // What the chosen categories leave out at the top of the phone's storage: {"path", "folder"}
    // per folder or file not covered ("DCIM/Screenshots" when only "DCIM/Camera" is chosen); an
    // empty array when all is covered; null when the phone can't be read.
    nlohmann::json uncoveredFolders(const std::string& locationId, const nlohmann::json& contents);

    // The service's data folder ("<app data>/PhoneDock").
    std::string dataFolder() const;

  private:
    friend class TransferJob;
    struct Known {
        DockDevice device;
        int state = 0;  // reported state, 0 before the phone answered
        double nextProbe = 0;
    };
    struct PendingTransfer {
        std::string path;
        bool armed = false;  // the phone went away (or the service stopped) since the request
    };

    void watchLoop(std::unique_ptr<ChangeSource> source);
    void rescan(bool reprobe);
    std::vector<DockDevice> scanDevices() const;
    std::optional<DockDevice> deviceAt(const std::string& locationId) const;
    int probe(const DockDevice& device);
    void report(std::uint32_t locationId, int state);
    void transferMarker(const DockDevice& device);
    void cleanLeftoversOf(const DockDevice& device);
    std::shared_ptr<std::mutex> phoneLock(std::uint32_t locationId);
    std::optional<std::string> modemAnswer(const DockDevice& device, const std::string& command);
    std::shared_ptr<std::atomic<bool>> beginJob(std::uint32_t locationId);
    void endJob(std::uint32_t locationId);
    void progress(int itemsCount, double current, std::uint64_t bytesDone = 0,
                  std::uint64_t bytesTotal = 0);
    // Removes what an interrupted restore left half-written on the phone.
    void cleanLeftovers(MtpLink& link, std::uint32_t storage, const std::string& locationId);
    void addLeftover(const std::string& locationId, const std::string& phonePath,
                     std::uint64_t size);
    void journalBackup(const std::string& path, const nlohmann::json& entry);
    void result(int state, const std::string& item);
    BackupListFile listFile() const;
    std::optional<std::uint64_t> freeSpaceAt(const std::string& path) const;
    // The category offers; `read` says whether the phone could be read to the end.
    nlohmann::json categoryOffers(const std::string& locationId, bool& read);

    UsbScanner scanner_;
    DockConfig config_;
    Clock& clock_;
    NotificationCenter& center_;
    Options options_;
    ChangeSourceFactory factory_;
    std::unique_ptr<mtp::MtpDeviceFinder> finder_;

    std::mutex journalMutex_;   // the files of unfinished backups and restore leftovers
    mutable std::mutex mutex_;  // guards the fields below
    std::vector<int> emergency_;
    std::string appDataPath_;
    std::map<std::uint32_t, PendingTransfer> transfers_;
    std::map<std::uint32_t, std::shared_ptr<std::mutex>> phoneLocks_;
    std::map<std::uint32_t, std::shared_ptr<std::atomic<bool>>> jobs_;
    std::map<std::uint32_t, RestoreReport> restoreReports_;
    std::map<std::uint32_t, Shortfall> backupShortfalls_;
    std::map<std::uint32_t, std::vector<std::string>> backupNamesAtLimit_;
    // The IMEI each phone in normal mode told the watch when it arrived, until it leaves or the
    // watch stops (backupFileList matches by it without asking the phone again).
    std::map<std::uint32_t, std::string> arrivedImei_;

    std::map<std::uint32_t, Known> known_;  // the service thread's own
    std::thread thread_;
    int wakeFd_ = -1;
    std::atomic<bool> stop_{false};
};

}  // namespace brx::dock
