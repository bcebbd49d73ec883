/*
 * Implements the device manager's registry records, AT serial port and CD-ROM volume handling.
 * Construction loads the device info file at once. The destructor stops the USB watch and releases
 * the serial port and the open MTP phone. The AT path relies on call order: openPortWithPath
 * creates the port and the commander, checkDeviceInfo uses the commander, and closePort drops
 * both. Each disk operation returns 0, -1 or nullopt when it was built without a DiskService.
 */
#include "common/registry/wren_device_manager.h"

#include "common/registry/device_identity.h"
#include "common/registry/device_info_file.h"
#include "common/registry/imei.h"
#include "common/usb/cd_volumes.h"
#include "common/usb/scsi_version.h"
#include "platform/file_util.h"
#include "platform/log.h"

namespace brx::wren {

namespace {

// Pause in seconds between opening a serial port and returning, before any AT command is sent.
constexpr double kPortSettle = 0.2;

}  // namespace

DeviceManager::DeviceManager(const WrenGlobalSettings& settings, std::unique_ptr<DiskService> disks,
                             UsbScanner scanner, MainThread& main)
    : gSettings(settings),
      disks_(std::move(disks)),
      main_(main),
      halvardDevVendorID_(settings.configuration.usbVendorId),
      usbDetect_(std::move(scanner),
                 UsbMatch{settings.configuration.usbVendorId,
                          settings.configuration.supportedDeviceModemPids},
                 main) {
    devices_.reserve(10);
    // The list is filled from the file here, so devices() returns the stored records before any
    // other call.
    reLoadDeviceInfoFile();
}

DeviceManager::~DeviceManager() {
    usbDetect_.removeUSBNotifier();
    closePort();
    closeMTPDevice();
}

DeviceManager& DeviceManager::sharedInstance(MainThread& main) {
    // Built once, on the first call, and never deleted. Its destructor therefore never runs, and
    // the `main` passed on any later call is ignored.
    static DeviceManager* instance =
        new DeviceManager(WrenGlobalSettings::sharedInstance(), makeDiskService(),
                          UsbScanner::fromEnvironment(), main);
    return *instance;
}

std::string DeviceManager::modelNameXmlPath() const {
    return joinPath(gSettings.appSupportDir, "ModelName.xml");
}

bool DeviceManager::saveDeviceLog() {
    std::vector<nlohmann::json> records;
    // Records are written in list order, each one produced by Device::archive.
    for (const auto& d : devices_) records.push_back(d.archive());
    return writeDeviceRecords(gSettings.deviceInfoFileFullPath, records);
}

void DeviceManager::reLoadDeviceInfoFile() {
    // This logs the size of the previous list, before it is replaced.
    logf("devices count = %i", static_cast<int>(devices_.size()));
    devices_.clear();
    const std::string xml = modelNameXmlPath();
    for (const auto& record : readDeviceRecords(gSettings.deviceInfoFileFullPath)) {
        Device d = Device::fromArchive(record, xml);
        // The IMEI is rewritten only for records whose stored deviceInfo is an object. A record
        // without an IMEI gets the normalised form of the empty string.
        if (record.contains("deviceInfo") && record["deviceInfo"].is_object())
            d.deviceInfo["IMEI"] = imeiNormalized(d.deviceInfo.value("IMEI", ""));
        devices_.push_back(std::move(d));
    }
}

int DeviceManager::openPortWithPath(const std::string& path) {
    // Any port already open is closed first, so at most one port exists. When the new open fails,
    // the old port stays closed and the error code is returned.
    closePort();
    auto port = std::make_shared<SerialPort>();
    int err = port->openByPath(path.c_str());
    if (err != 0) {
        logLine("port open fail");
        return err;
    }
    serialPort_ = port;
    // The commander shares the port and copies the current answer timeout. A later
    // setAnswerTimeout only takes effect at the next open.
    atCommander_ = std::make_unique<ATCommand>(serialPort_, answerTimeout_);
    main_.clock().sleepFor(kPortSettle);
    return 0;
}

std::optional<at::DeviceProperties> DeviceManager::checkDeviceInfo() {
    if (!atCommander_) return std::nullopt;
    return readDeviceIdentity(*atCommander_, main_.clock());
}

void DeviceManager::closePort() {
    // The commander is released before the port is closed, because the commander holds a shared
    // pointer to the port.
    atCommander_.reset();
    if (serialPort_) serialPort_->close();
    serialPort_.reset();
}

std::uint32_t DeviceManager::locationID(const std::string& volumePath) {
    if (!disks_) return 0;
    return locationIdOfVolume(*disks_, usbDetect_.scanner(), volumePath);
}

int DeviceManager::CDEjectWithPath(const std::string& volumePath) {
    if (!disks_) return -1;
    auto volume = bsdNameOfVolumeAtPath(*disks_, volumePath);
    if (!volume) return -1;
    // The unmount/eject status is not passed on. The method returns 0 once the volume is found.
    unmountDisk(volume->blockName, true);
    return 0;
}

int DeviceManager::unmountDisk(const std::string& blockName, bool eject) {
    if (!disks_) return -1;
    int status = disks_->unmount(blockName, !eject);
    // A drive whose file system is not mounted is still ejected.
    if (eject && (status == 0 || status == kDiskNotMounted)) status = disks_->eject(blockName);
    // Returns the unmount status, or the eject status when ejecting was tried; 0 means success.
    if (status != 0) logf("Unable to eject media with error code: %d", status);
    return status;
}

bool DeviceManager::cdClaim(const std::string& blockName) {
    logLine("diskClaimCallback");
    if (!disks_ || !disks_->claim(blockName)) {
        logf("diskClaim error : %s", blockName.c_str());
        return false;
    }
    logLine("diskClaim success");
    return true;
}

void DeviceManager::cdUnclaim(const std::string& blockName) {
    if (disks_) disks_->unclaim(blockName);
}

std::optional<std::string> DeviceManager::deviceVersionUsingSCSI(const std::string& volumePath) {
    if (!disks_) return std::nullopt;
    auto volume = bsdNameOfVolumeAtPath(*disks_, volumePath);
    if (!volume) return std::nullopt;
    // The volume is unmounted, then 0.5 s passes, before the device node is opened for direct SCSI
    // access.
    disks_->unmount(volume->blockName, true);
    main_.clock().sleepFor(0.5);
    SgIoTransport transport(volume->devicePath);
    if (!transport.isOpen()) {
        logf("ObtainExclusiveAccess failed. (0x%08x)", transport.openError());
        return std::nullopt;
    }
    logf("Found SCSI interface - %s", volume->devicePath.c_str());
    return readCdromVersion(transport);
}

}  // namespace brx::wren
