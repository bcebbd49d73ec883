/*
 * Matches a mounted path to a disk volume and its USB device, and filters block devices down to
 * supported phone CD volumes. bsdNameOfVolumeAtPath compares the path's last component with each
 * mounted volume's folder name or volume name. locationIdOfVolume then asks the scanner for the
 * device behind that volume's block name. supportedPhoneCd accepts a block only when its vendor id
 * matches and its product id is in the CD list.
 */
#include "common/usb/cd_volumes.h"

#include <algorithm>

#include "platform/file_util.h"
#include "platform/log.h"

namespace brx {

namespace {

std::string trimSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::optional<DiskVolume> bsdNameOfVolumeAtPath(DiskService& disks, const std::string& path) {
    const std::string name = lastPathComponent(trimSlashes(path));
    if (name.empty()) return std::nullopt;
    for (const auto& volume : disks.volumes()) {
        // Unmounted volumes cannot match a path.
        if (volume.mountPoint.empty()) continue;
        // The first match wins, so two volumes with the same folder name cannot be told apart.
        if (lastPathComponent(trimSlashes(volume.mountPoint)) == name || volume.volumeName == name)
            return volume;
    }
    return std::nullopt;
}

std::uint32_t locationIdOfVolume(DiskService& disks, const UsbScanner& scanner,
                                 const std::string& path) {
    auto volume = bsdNameOfVolumeAtPath(disks, path);
    // 0 means no device, both when no volume matches and when the block has no USB device.
    if (!volume) return 0;
    auto device = scanner.usbDeviceOfBlock(volume->blockName);
    if (!device) return 0;
    logf("Connected device location ID = %lx", static_cast<unsigned long>(device->locationId));
    return device->locationId;
}

std::optional<UsbDeviceInfo> supportedPhoneCd(const UsbScanner& scanner,
                                              const std::string& blockName, int vendorId,
                                              const std::vector<int>& cdProductIds) {
    auto device = scanner.usbDeviceOfBlock(blockName);
    if (!device) return std::nullopt;
    if (device->vendorId != vendorId) return std::nullopt;
    if (std::find(cdProductIds.begin(), cdProductIds.end(), device->productId) ==
        cdProductIds.end())
        return std::nullopt;
    return device;
}

}  // namespace brx
