#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/at/at_command.h"
#include "common/at/at_device_info.h"
#include "common/registry/wren_device.h"
#include "common/serial/serial_port.h"
#include "common/settings/global_settings.h"
#include "common/usb/disk_service.h"
#include "common/usb/usb_detector.h"
#include "platform/clock.h"

namespace brx::wren {

// Wren's device registry: its records in the shared device info file, the phones' identity over
// AT commands, the USB watch and the phones' CD-ROM volumes.
class DeviceManager {
  public:
    // `disks` may be null (no disk handling).
    DeviceManager(const WrenGlobalSettings& settings, std::unique_ptr<DiskService> disks,
                  UsbScanner scanner, MainThread& main);
    ~DeviceManager();
    static DeviceManager& sharedInstance(MainThread& main);

    std::vector<Device>& devices() { return devices_; }
    void setDevices(std::vector<Device> devices) { devices_ = std::move(devices); }
    bool saveDeviceLog();
    // Replaces the list with the file's; IMEIs of the stored properties are normalised.
    void reLoadDeviceInfoFile();
    std::string modelNameXmlPath() const;

    // Identity over AT: open, ask, close.
    int openPortWithPath(const std::string& path);
    std::optional<at::DeviceProperties> checkDeviceInfo();
    void closePort();
    // Per-block answer time-out of the AT exchange (5 s).
    void setAnswerTimeout(double seconds) { answerTimeout_ = seconds; }

    // USB watch (delivers to `delegate` on the main thread) and the phones connected now.
    void setDelegate(UsbDetectorDelegate* delegate) { usbDetect_.setDelegate(delegate); }
    bool addUSBNotifier() { return usbDetect_.addUSBNotifier(); }
    void removeUSBNotifier() { usbDetect_.removeUSBNotifier(); }
    bool isUSBNotiferAdded() const { return usbDetect_.isUSBNotiferAdded(); }
    std::vector<std::pair<std::string, std::string>> checkConnDevice() const {
        return usbDetect_.checkConnDevice();
    }
    int halvardDevVendorID() const { return halvardDevVendorID_; }

    // CD-ROM volumes.
    std::uint32_t locationID(const std::string& volumePath);
    int CDEjectWithPath(const std::string& volumePath);
    int unmountDisk(const std::string& blockName, bool eject);
    int cdEject(const std::string& blockName) { return unmountDisk(blockName, true); }
    bool cdClaim(const std::string& blockName);
    void cdUnclaim(const std::string& blockName);
    // The version text from the phone's CD-ROM (vendor SCSI command); no flow runs it.
    std::optional<std::string> deviceVersionUsingSCSI(const std::string& volumePath);

  private:
    const WrenGlobalSettings& gSettings;
    std::unique_ptr<DiskService> disks_;
    MainThread& main_;
    int halvardDevVendorID_;
    UsbDetector usbDetect_;
    std::vector<Device> devices_;
    std::shared_ptr<SerialPort> serialPort_;
    std::unique_ptr<ATCommand> atCommander_;
    double answerTimeout_ = ATCommand::kWrenBlockTimeout;
};

}  // namespace brx::wren
