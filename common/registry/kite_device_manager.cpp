/*
 * Keeps Kite's list of device records, which it reads from and writes back to the settings' device
 * info file, and handles phone CD-ROM volumes as they appear. The constructor loads the file and
 * then starts the disk watch, whose callback is diskAppeared. That callback records the CD's USB
 * location with the clock's time, unmounts the volume if needed, and ejects it. Registering from a
 * "ModelName.txt" line goes through three steps: parse into currentDevice, append unless it
 * duplicates a record, then rewrite the whole file. lock_ guards only the CD arrival map,
 * autoCDEject_ and runDevLocationID_; the device list and currentDevice are never locked.
 */
#include "common/registry/kite_device_manager.h"

#include "common/registry/device_info_file.h"
#include "common/usb/cd_volumes.h"
#include "common/usb/location_id.h"
#include "platform/log.h"

namespace brx::kite {

DeviceManager::DeviceManager(const KiteGlobalSettings& settings, std::unique_ptr<DiskService> disks,
                             UsbScanner scanner, Clock& clock)
    : gSettings(settings),
      disks_(std::move(disks)),
      scanner_(std::move(scanner)),
      clock_(clock),
      cdProductIds_(settings.configuration.supportedDeviceCdPids) {
    devices_.reserve(10);
    // The list starts empty, so loading here fills it from the file rather than adding to existing
    // records.
    reLoadDeviceInfoFile();
    // With a null disk service no watch is started, so diskAppeared only runs when something calls
    // it directly.
    if (disks_) disks_->startWatching([this](const DiskVolume& v) { diskAppeared(v); });
}

DeviceManager::~DeviceManager() {
    // Stops the watch whose callback captured this, before the members it uses are destroyed.
    if (disks_) disks_->stopWatching();
}

DeviceManager& DeviceManager::sharedInstance() {
    // Created on the first call (function-local statics initialise once, even across threads) and
    // never deleted.
    static DeviceManager* instance =
        new DeviceManager(KiteGlobalSettings::sharedInstance(), makeDiskService(),
                          UsbScanner::fromEnvironment(), RealClock::shared());
    return *instance;
}

bool DeviceManager::saveDeviceLog() {
    return writeDeviceLog(devices_);
}

// Writes the given list, which need not be devices_, as one archive per record to the settings'
// file path.
bool DeviceManager::writeDeviceLog(const std::vector<Device>& devices) {
    std::vector<nlohmann::json> records;
    for (const auto& d : devices) records.push_back(d.archive());
    return writeDeviceRecords(gSettings.deviceInfoFileFullPath, records);
}

void DeviceManager::reLoadDeviceInfoFile() {
    devices_.clear();
    for (const auto& record : readDeviceRecords(gSettings.deviceInfoFileFullPath))
        devices_.push_back(Device::fromArchive(record));
}

bool DeviceManager::registerDevice(const Device& device) {
    // A record blocks the new one only if all of these hold: same model name, the same non-empty
    // isEmergency, and an empty isEmDeviceAwaked. For example, existing {"X", isEmergency "1",
    // awaked ""} rejects a new {"X", "1"}; once the existing record's awaked is set, the new one
    // is appended. Records with an empty isEmergency never block.
    for (const auto& d : devices_) {
        if (d.deviceModelName == device.deviceModelName && !d.isEmergency.empty() &&
            d.isEmergency == device.isEmergency && d.isEmDeviceAwaked.empty())
            return false;
    }
    devices_.push_back(device);
    return true;
}

bool DeviceManager::getDeviceModelInfoFromDataOfModelNameTxtFile(
    const std::vector<std::string>& fields) {
    if (fields.empty()) return false;
    // Field positions map to members: field 0 goes to deviceModelName, field 1 to version_1, and
    // so on up to field 8, which goes to isEmergency.
    std::string Device::*order[] = {
        &Device::deviceModelName, &Device::version_1, &Device::deviceModelFullName,
        &Device::isTrue,          &Device::version_2, &Device::version_3,
        &Device::localeCode,      &Device::loadMedia, &Device::isEmergency};
    Device d;
    // Extra fields past the ninth are ignored, and missing ones leave members at their defaults.
    // With three fields, only name, version_1 and full name are filled.
    for (size_t i = 0; i < fields.size() && i < std::size(order); ++i) d.*order[i] = fields[i];
    d.status = "Up to date";
    currentDevice_ = d;
    return true;
}

bool DeviceManager::registerDeviceFromModelNameTxt(const std::vector<std::string>& fields) {
    // The && chain stops at the first failure: a duplicate returns false without writing the file,
    // but currentDevice has already been replaced.
    return getDeviceModelInfoFromDataOfModelNameTxtFile(fields) &&
           registerDevice(*currentDevice_) && saveDeviceLog();
}

bool DeviceManager::autoCDEject() const {
    std::lock_guard<std::mutex> guard(lock_);
    return autoCDEject_;
}

void DeviceManager::setAutoCDEject(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    autoCDEject_ = on;
}

bool DeviceManager::checkCdArriveMonitorAtLocationId(const std::string& locationId) const {
    std::lock_guard<std::mutex> guard(lock_);
    return _cdLocationId.count(locationId) > 0;
}

void DeviceManager::clearCdArriveMonitorAtLocationId(const std::string& locationId) {
    std::lock_guard<std::mutex> guard(lock_);
    _cdLocationId.erase(locationId);
}

void DeviceManager::diskAppeared(const DiskVolume& volume) {
    // Claimed volumes are left alone, and so is everything while auto-eject is off.
    if (!autoCDEject() || !disks_ || disks_->isClaimed(volume.blockName)) return;
    // Only a block that the scanner traces to a USB device with the configured vendor id and one
    // of the CD product ids goes on; anything else returns here.
    auto device =
        supportedPhoneCd(scanner_, volume.blockName, gSettings.USB_VENDOR_ID, cdProductIds_);
    if (!device) return;
    logf("CD arrive at location = %X", device->locationId);
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The key is the location as upper-case hex text, so 0x01210000 becomes "1210000". A
        // repeat arrival overwrites the time. Recording happens before the unmount and eject, so
        // it stays even if they fail.
        _cdLocationId[formatLocationId(device->locationId)] = clock_.now();
    }
    // The drive is ejected whether or not its file system was mounted (without an automounter,
    // or when the poll sees the block before it is mounted, there is nothing to unmount); a
    // "not mounted" refusal of a volume unmounted meanwhile is no reason to stop either.
    bool mounted = false;
    // Reads the current mount state; a volume unmounted since the event now shows an empty mount
    // point.
    for (const auto& v : disks_->volumes())
        if (v.blockName == volume.blockName) mounted = !v.mountPoint.empty();
    if (mounted) {
        int status = disks_->unmount(volume.blockName, false);
        if (status != 0 && status != kDiskNotMounted) {
            logf("Unable to eject media with error code: %d", status);
            return;
        }
        // A 10 ms pause, taken through the clock, between unmount and eject.
        clock_.sleepFor(0.010);
    }
    int status = disks_->eject(volume.blockName);
    // A failed eject is only logged; the arrival stays recorded.
    if (status != 0) logf("Unable to eject media with error code: %d", status);
}

}  // namespace brx::kite
