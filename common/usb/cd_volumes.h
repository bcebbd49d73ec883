#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/usb/disk_service.h"
#include "common/usb/usb_scanner.h"

namespace brx {

// The disk behind a mounted volume path: the first mounted volume whose name is the last
// component of the path. None when no volume has that name.
std::optional<DiskVolume> bsdNameOfVolumeAtPath(DiskService& disks, const std::string& path);
// The USB location id of the phone behind a mounted volume path, 0 when not found.
std::uint32_t locationIdOfVolume(DiskService& disks, const UsbScanner& scanner,
                                 const std::string& path);
// The USB device of a disk when it is a supported phone's CD-ROM ("Supported Device CD PID" and
// the maker's vendor id).
std::optional<UsbDeviceInfo> supportedPhoneCd(const UsbScanner& scanner,
                                              const std::string& blockName, int vendorId,
                                              const std::vector<int>& cdProductIds);

}  // namespace brx
