/*
 * Lists the MTP-capable phones of a simulated USB tree. Each scanned device that has an interface
 * of class 06 in sysfs, and a socket file in the mtp folder under the device root, becomes an
 * entry whose open callback connects a SocketTransport to that socket. The entries come back
 * sorted by location id. makeMtpDeviceFinder picks this finder only for a simulated scanner and a
 * UsbMtpDeviceFinder otherwise.
 */
#include "common/mtp/mtp_device_finder.h"

#include <algorithm>

#include "common/mtp/socket_transport.h"
#include "common/mtp/usb_transport.h"
#include "platform/file_util.h"

namespace brx::mtp {

namespace {

// Returns the file's text with trailing newlines and spaces removed, or an empty string when the
// file can't be read, so a missing attribute never matches.
std::string readTrimmed(const std::string& path) {
    auto bytes = readFile(path);
    if (!bytes) return {};
    std::string s = toString(*bytes);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

bool hasStillImageInterface(const UsbDeviceInfo& device) {
    for (const auto& name : sortedFolderEntries(device.sysfsPath)) {
        // rfind at position 0 is a prefix test: only folders whose names start with the device's
        // sysfs name and a colon are interface folders.
        if (name.rfind(device.sysfsName + ":", 0) != 0) continue;
        const std::string folder = joinPath(device.sysfsPath, name);
        if (readTrimmed(joinPath(folder, "bInterfaceClass")) == "06") return true;
    }
    return false;
}

}  // namespace

std::string SimMtpDeviceFinder::socketPath(const std::string& devRoot,
                                           const std::string& sysfsName) {
    return joinPath(joinPath(devRoot, "mtp"), sysfsName + ".sock");
}

// The problem string is never set here; a tree with no matching devices simply yields an empty
// list.
std::vector<MtpDeviceEntry> SimMtpDeviceFinder::connectedDevices(std::string&) {
    std::vector<MtpDeviceEntry> list;
    for (const auto& device : scanner_.devices()) {
        if (!hasStillImageInterface(device)) continue;
        const std::string path = socketPath(scanner_.devRoot(), device.sysfsName);
        if (!fileExists(path)) continue;
        MtpDeviceEntry e;
        e.locationId = device.locationId;
        e.vendorId = device.vendorId;
        e.productId = device.productId;
        e.name = path;
        // The lambda holds its own copy of the path, so the entry can still open the socket after
        // this loop's locals are gone.
        e.open = [path](std::string& error) -> std::unique_ptr<MtpTransport> {
            return SocketTransport::connect(path, error);
        };
        list.push_back(std::move(e));
    }
    std::sort(list.begin(), list.end(),
              [](const auto& a, const auto& b) { return a.locationId < b.locationId; });
    return list;
}

std::unique_ptr<MtpDeviceFinder> makeMtpDeviceFinder(const UsbScanner& scanner) {
    if (scanner.isSimulated()) return std::make_unique<SimMtpDeviceFinder>(scanner);
    return std::make_unique<UsbMtpDeviceFinder>();
}

}  // namespace brx::mtp
