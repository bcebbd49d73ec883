#pragma once
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/at/at_command.h"
#include "common/at/at_device_info.h"
#include "common/mtp/mtp_device_finder.h"
#include "common/mtp/mtp_ext_records.h"
#include "common/registry/wren_device.h"
#include "common/registry/wren_mtp_nodes.h"
#include "common/serial/serial_port.h"
#include "common/settings/global_settings.h"
#include "common/usb/disk_service.h"
#include "common/usb/usb_detector.h"
#include "platform/clock.h"

namespace brx::wren {

using mtp::MTPExtControlInfo;
using mtp::MTPExtRequest;
using mtp::MTPExtResponse;

// Wren's device registry: its records in the shared device info file, the phones' identity over
// AT commands or MTP, the USB watch and the phones' CD-ROM volumes.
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

    // MTP (wren_device_manager_mtp.cpp). One phone is open at a time.
    // Opens the phone at a location id (hexadecimal text): session, device information and
    // storage list; false when any of them is missing (a locked phone has no storage).
    bool openMTPDevice(const std::string& locationText);
    void closeMTPDevice();
    std::optional<std::string> mtpModelName();
    // The maker's extension version text when the open phone speaks it.
    std::optional<std::string> isSupportHalvardMTPExtension();
    bool saveDynamicProfile(const std::string& modelName);
    std::optional<std::string> checkAndroidOSVersion(const std::string& modelName);
    std::optional<at::DeviceProperties> checkDeviceInfoUsingDynamicProfile(
        const std::string& modelName);
    std::optional<at::DeviceProperties> loadDevProfile(const std::string& modelName,
                                                       const std::string& fileName);
    // Entries {"volumePath","TotalSpace","UsedSize","diskType","diskIndex"}, type 1 first.
    std::optional<std::vector<nlohmann::json>> diskInformation();
    // Entries {"FileName","FileSize","NodeID"} of the files in a folder of the phone.
    std::optional<std::vector<nlohmann::json>> fileLists(const std::string& path);
    std::optional<Bytes> readFileData(const std::string& path);
    bool deleteFolderWithPath(const std::string& path);
    bool reEnumerateAtFolder(const std::string& path);
    // The profile request; the nonce text.
    std::optional<std::string> showProfile(const std::string& folderName);
    bool loadProfile(const std::string& modelName, const std::string& profileFolderPath,
                     const std::vector<nlohmann::json>& fileList, const std::string& nonce);
    // The local cache of a model's profile files.
    std::string profileCacheFolder(const std::string& modelName) const;
    // The phones are found through `finder` (tests; by default the simulator's or libusb's).
    void setMtpDeviceFinder(std::unique_ptr<mtp::MtpDeviceFinder> finder) {
        mtpFinder_ = std::move(finder);
    }
    // The open phone (none when closed).
    MtpDeviceNode* mtpDevice() { return curDeviceNode.get(); }

    // MTPExt (wren_device_manager_mtpext.cpp): vendor transactions with a watchdog.
    MTPExtResponse sendControl(MTPExtRequest& request);
    MTPExtResponse send(const MTPExtRequest& request, bool isControl, double timeout);
    mtp::MtpStatus getMTPDeviceInfoVendorExt(MtpDeviceNode& device, MtpVendorExtInfo& info);
    mtp::MtpStatus vendorMTPExtSendCommand(MtpDeviceNode& device, std::uint16_t operationCode,
                                           const std::vector<std::uint32_t>& parameters);
    mtp::MtpStatus vendorMTPExtSendData(MtpDeviceNode& device, const Bytes& buffer);
    mtp::MtpStatus vendorMTPExtSendResponse(MtpDeviceNode& device,
                                            std::vector<std::uint32_t>& parameters,
                                            std::uint16_t& responseCode, Bytes* data);
    mtp::MtpStatus vendorMTPExtCancel(MtpDeviceNode& device);

  private:
    void timeoutCancelThread(const std::shared_ptr<TransactionSignal>& signal, double deadline,
                             MtpDeviceNode& device);
    void closeMTPDeviceLocked();
    std::optional<std::vector<MtpStorageNode>> readStorageList(MtpDeviceNode& device,
                                                               mtp::MtpStatus& status);
    std::optional<std::string> getMTPModelName(MtpDeviceNode& device);
    std::optional<MtpPathNode> resolveFolder(const std::vector<std::string>& components);
    std::optional<std::vector<MtpPathNode>> listChildren(const MtpPathNode& folder);
    static std::mutex& mtpClassLock();

    const WrenGlobalSettings& gSettings;
    std::unique_ptr<DiskService> disks_;
    MainThread& main_;
    int halvardDevVendorID_;
    UsbDetector usbDetect_;
    std::vector<Device> devices_;
    std::shared_ptr<SerialPort> serialPort_;
    std::unique_ptr<ATCommand> atCommander_;
    double answerTimeout_ = ATCommand::kWrenBlockTimeout;
    std::unique_ptr<mtp::MtpDeviceFinder> mtpFinder_;
    std::unique_ptr<MtpDeviceNode> curDeviceNode;
    std::optional<std::vector<MtpStorageNode>> storageHeadNode;
};

}  // namespace brx::wren
