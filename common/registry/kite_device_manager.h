#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/registry/kite_device.h"
#include "common/settings/global_settings.h"
#include "common/usb/disk_service.h"
#include "common/usb/usb_scanner.h"
#include "platform/clock.h"

namespace brx::kite {

// Kite's device registry: its records in the shared device info file, and the phones' CD-ROM
// volumes, which it records and ejects as they appear.
class DeviceManager {
  public:
    // `disks` may be null (no disk handling).
    DeviceManager(const KiteGlobalSettings& settings, std::unique_ptr<DiskService> disks,
                  UsbScanner scanner, Clock& clock);
    ~DeviceManager();
    // The process's registry (settings of the running Kite, the system's disk service).
    static DeviceManager& sharedInstance();

    std::vector<Device>& devices() { return devices_; }
    void setDevices(std::vector<Device> devices) { devices_ = std::move(devices); }
    bool saveDeviceLog();
    bool writeDeviceLog(const std::vector<Device>& devices);
    void reLoadDeviceInfoFile();

    // Appends unless it duplicates a record (same model and emergency marker, not yet awaked).
    bool registerDevice(const Device& device);
    // A record from the fields of a "ModelName.txt" line becomes currentDevice.
    bool getDeviceModelInfoFromDataOfModelNameTxtFile(const std::vector<std::string>& fields);
    bool registerDeviceFromModelNameTxt(const std::vector<std::string>& fields);

    std::optional<Device>& currentDevice() { return currentDevice_; }
    // Read by the connection service's thread while the main thread sets it: guarded.
    std::string runDevLocationID() const {
        std::lock_guard<std::mutex> guard(lock_);
        return runDevLocationID_;
    }
    void setRunDevLocationID(std::string id) {
        std::lock_guard<std::mutex> guard(lock_);
        runDevLocationID_ = std::move(id);
    }

    // CD-ROM arrivals, by location text ("%X").
    bool autoCDEject() const;
    void setAutoCDEject(bool on);
    bool checkCdArriveMonitorAtLocationId(const std::string& locationId) const;
    void clearCdArriveMonitorAtLocationId(const std::string& locationId);
    // The disk-appeared handler: records a supported phone's CD-ROM and ejects it.
    void diskAppeared(const DiskVolume& volume);
    // "Supported Device CD PID" (default: the normal-mode product id).
    void setCdProductIds(std::vector<int> ids) { cdProductIds_ = std::move(ids); }

  private:
    const KiteGlobalSettings& gSettings;
    std::unique_ptr<DiskService> disks_;
    UsbScanner scanner_;
    Clock& clock_;
    std::vector<Device> devices_;
    std::optional<Device> currentDevice_;
    std::string runDevLocationID_;
    std::vector<int> cdProductIds_;
    mutable std::mutex lock_;  // guards the CD arrival record, autoCDEject and runDevLocationID_
    std::map<std::string, double> _cdLocationId;
    bool autoCDEject_ = true;
};

}  // namespace brx::kite
