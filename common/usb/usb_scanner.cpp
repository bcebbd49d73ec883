/*
 * Reads USB devices out of a sysfs tree. Each device folder gives a vendor, a product and a
 * location id derived from its folder name. matchingPhones keeps the devices whose ids match and
 * that expose a modem tty, and turns the tty's name into a path under the device root. Helpers
 * read one-line numeric files strictly, and usbDeviceOfBlock climbs from a block device's resolved
 * folder to the nearest USB device.
 */
#include "common/usb/usb_scanner.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/usb/location_id.h"
#include "platform/file_util.h"
#include "platform/log.h"

namespace brx {

namespace fs = std::filesystem;

namespace {

constexpr int kCdcDataClass = 0x0a;
constexpr int kCdcCommClass = 0x02;

std::optional<std::string> firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

std::optional<int> numberFile(const std::string& path, int base) {
    auto line = firstLine(path);
    // The empty check matters: strtol on an empty string gives 0 with end at the terminator, which
    // would pass the test below.
    if (!line || line->empty()) return std::nullopt;
    char* end = nullptr;
    long v = std::strtol(line->c_str(), &end, base);
    // The whole line must be a number from 0 to 0xFFFF: "1d6b" in base 16 gives 7531, while
    // "1d6bx" or "-1" give no value.
    if (*end != '\0' || v < 0 || v > 0xFFFF) return std::nullopt;
    return static_cast<int>(v);
}

std::string envOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    // An unset variable and an empty one both fall back.
    return v && *v ? v : fallback;
}

}  // namespace

UsbScanner::UsbScanner(std::string sysfsRoot, std::string devRoot)
    : sysfsRoot_(std::move(sysfsRoot)), devRoot_(std::move(devRoot)) {}

UsbScanner UsbScanner::fromEnvironment() {
    return UsbScanner(envOr("BRX_SYSFS_ROOT", "/sys"), envOr("BRX_DEV_ROOT", "/dev"));
}

std::optional<UsbDeviceInfo> UsbScanner::readDevice(const std::string& folder) const {
    UsbDeviceInfo info;
    info.sysfsName = lastPathComponent(folder);
    info.sysfsPath = folder;
    auto vendor = numberFile(joinPath(folder, "idVendor"), 16);
    auto product = numberFile(joinPath(folder, "idProduct"), 16);
    if (!vendor || !product) return std::nullopt;
    // A folder whose name yields no location id is skipped; when busnum then reads 3, a
    // name-derived 0x01230000 becomes 0x03230000, with only the top byte replaced.
    auto location = locationIdFromDeviceName(info.sysfsName);
    if (!location) return std::nullopt;
    // The bus number file, where present, is the authority for the top byte.
    if (auto bus = numberFile(joinPath(folder, "busnum"), 10); bus && *bus < 256)
        *location = (*location & 0x00FFFFFFu) | (static_cast<std::uint32_t>(*bus) << 24);
    info.vendorId = *vendor;
    info.productId = *product;
    info.locationId = *location;
    return info;
}

std::vector<UsbDeviceInfo> UsbScanner::devices() const {
    std::vector<UsbDeviceInfo> found;
    const std::string folder = joinPath(sysfsRoot_, "bus/usb/devices");
    for (const auto& name : sortedFolderEntries(folder)) {
        // Names with a colon are interfaces (as "1-2:1.0") and names starting with "usb" are root
        // hubs; both are skipped.
        if (name.find(':') != std::string::npos || name.rfind("usb", 0) == 0) continue;
        if (auto info = readDevice(joinPath(folder, name))) found.push_back(*info);
    }
    return found;
}

std::optional<std::string> UsbScanner::calloutPath(const UsbDeviceInfo& device) const {
    // Every interface is tried for the data class before any is tried for the communication class,
    // so a data tty wins wherever it sits; within a class, folders and ttys go in name order.
    for (int wanted : {kCdcDataClass, kCdcCommClass}) {
        for (const auto& name : sortedFolderEntries(device.sysfsPath)) {
            if (name.rfind(device.sysfsName + ":", 0) != 0) continue;
            const std::string intf = joinPath(device.sysfsPath, name);
            // A missing or unreadable class file gives no value, which never equals the wanted
            // class.
            if (numberFile(joinPath(intf, "bInterfaceClass"), 16) != wanted) continue;
            auto ttys = sortedFolderEntries(joinPath(intf, "tty"));
            if (!ttys.empty() && isSafeFileName(ttys.front()))
                return joinPath(devRoot_, ttys.front());
        }
    }
    return std::nullopt;
}

std::vector<UsbPhone> UsbScanner::matchingPhones(const UsbMatch& match) const {
    std::vector<UsbPhone> phones;
    for (const auto& device : devices()) {
        if (device.vendorId != match.vendorId) continue;
        if (std::find(match.productIds.begin(), match.productIds.end(), device.productId) ==
            match.productIds.end())
            continue;
        auto path = calloutPath(device);
        if (!path) continue;
        phones.push_back(UsbPhone{*path, device.locationId, device});
    }
    return phones;
}

std::optional<UsbDeviceInfo> UsbScanner::usbDeviceOfBlock(const std::string& blockName) const {
    if (!isSafeFileName(blockName)) return std::nullopt;
    std::error_code ec;
    // canonical resolves the class/block entry to the block device's real folder; a name that
    // doesn't exist fails here.
    fs::path p = fs::canonical(fs::path(sysfsRoot_) / "class/block" / blockName, ec);
    if (ec) return std::nullopt;
    const fs::path root = fs::canonical(sysfsRoot_, ec);
    // Climbs until the sysfs root or "/"; the first folder with an idVendor file that reads as a
    // device is returned. If resolving the root fails, ec stays set and the climb never runs.
    for (p = p.parent_path(); !ec && p.has_relative_path() && p != root; p = p.parent_path()) {
        if (!fileExists((p / "idVendor").string())) continue;
        if (auto info = readDevice(p.string())) return info;
    }
    return std::nullopt;
}

}  // namespace brx
