/*
 * Mirrors a simulator's sysfs tree into a umockdev testbed and provides the checks that decide
 * whether such a testbed can work. Testbed wraps the testbed object: add() loads text records, and
 * remove() sends a "remove" uevent, deletes the device and sweeps dangling links.
 * PhonesimMirror::sync() builds records for every device under the simulator's bus/usb/devices and
 * compares them with the ones it added before. It unplugs devices that went or changed and adds
 * new ones, adding a root hub per bus first when usbfs nodes are mirrored. Records come from
 * sorted listings, so an unchanged tree gives identical text.
 */
#include "testing/umockdev/testbed.h"

#include "testing/umockdev/usbfs_phone.h"

#include <dlfcn.h>
#include <umockdev.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

namespace brx::umock {

namespace fs = std::filesystem;

// Decided at compile time: GCC defines the __SANITIZE_ macros and Clang answers through
// __has_feature. Only the address and thread sanitizers count.
bool builtWithSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

bool preloadLoaded() {
    // RTLD_NOLOAD finds a library only if it is already in the process and never loads one, so
    // this tells whether the preload is present.
    void* lib = ::dlopen(kPreloadLibrary, RTLD_NOW | RTLD_NOLOAD);
    if (!lib) return false;
    ::dlclose(lib);
    // The extra reference dlopen took has already been given back, and the library stays loaded.
    return true;
}

std::optional<std::string> whyNoTestbed() {
    if (builtWithSanitizer())
        return std::string(
            "built with a sanitizer: its runtime must be the first library, so the "
            "umockdev preload cannot be put in place");
    if (!preloadLoaded())
        return std::string(kPreloadLibrary) + " is not loaded (no umockdev on this machine?)";
    return std::nullopt;
}

Testbed::Testbed() : bed_(umockdev_testbed_new()) {}

// Releases the reference umockdev_testbed_new returned.
Testbed::~Testbed() {
    if (bed_) g_object_unref(bed_);
}

bool Testbed::add(const std::string& records, std::string& error) {
    GError* err = nullptr;
    if (umockdev_testbed_add_from_string(bed_, records.c_str(), &err)) return true;
    // With no GError the message is "refused"; the GError's text is copied into `error` before it
    // is freed.
    error = err ? err->message : "refused";
    if (err) g_error_free(err);
    return false;
}

void Testbed::uevent(const std::string& sysPath, const char* action) {
    umockdev_testbed_uevent(bed_, sysPath.c_str(), action);
}

void Testbed::remove(const std::string& sysPath) {
    // The uevent goes out while the device's sysfs folder still exists, before the device is
    // removed.
    uevent(sysPath, "remove");
    umockdev_testbed_remove_device(bed_, sysPath.c_str());
    // umockdev leaves the device's links in the bus and class folders behind, and a later add
    // of the same name would trip over them.
    gchar* root = umockdev_testbed_get_root_dir(bed_);
    const fs::path sys = fs::path(root) / "sys";
    g_free(root);
    std::error_code ec;
    // Each top folder is walked separately and ec is cleared afterwards, so a missing "block"
    // folder doesn't stop the others from being swept.
    for (const char* top : {"bus", "class", "dev", "block"}) {
        for (fs::recursive_directory_iterator it(sys / top, ec), end; !ec && it != end;
             it.increment(ec)) {
            std::error_code ignored;
            // Only links whose target is gone are removed; links to devices still present stay.
            if (it->is_symlink(ignored) && !fs::exists(it->path(), ignored)) {
                fs::remove(it->path(), ignored);
            }
        }
        ec.clear();
    }
}

namespace {

std::vector<std::string> sortedEntries(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    // Sorting makes the records independent of directory order, which sync needs when it compares
    // records to spot a changed device.
    std::sort(names.begin(), names.end());
    return names;
}

// "A:" lines for the regular files of one folder.
std::string attributes(const fs::path& folder) {
    std::string out;
    for (const auto& name : sortedEntries(folder)) {
        const fs::path file = folder / name;
        std::error_code ec;
        // symlink_status keeps links from being followed, so only plain files become attributes,
        // each with its first line as the value.
        if (!fs::is_regular_file(fs::symlink_status(file, ec))) continue;
        std::ifstream in(file);
        std::string value;
        std::getline(in, value);
        out += "A: " + name + "=" + value + "\n";
    }
    return out;
}

std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string value;
    std::getline(in, value);
    return value;
}

// Each byte becomes two uppercase hex digits, high half first: 0x1d gives "1D".
std::string hex(const Bytes& bytes) {
    static const char* const kDigits = "0123456789ABCDEF";
    std::string out;
    for (auto b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::string usbfsNode(int bus, int num) {
    char node[32];
    // Zero-padded to three digits: bus 1, device 5 gives "bus/usb/001/005".
    std::snprintf(node, sizeof node, "bus/usb/%03d/%03d", bus, num);
    return node;
}

// A bus's root hub: libusb finds a device's port numbers through its parents.
std::string rootHubRecords(int bus) {
    MtpPipes none;
    const std::string node = usbfsNode(bus, 1);
    const std::string name = "usb" + std::to_string(bus);
    // The hub gets one interface, number 0 of class 9; the pipe numbers filled into `none` are not
    // used.
    const std::string desc = hex(usbDescriptors(0x1d6b, 0x0002, {{0, 9, 0, 0}}, none));
    return "P: /devices/" + name + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=/dev/" +
           node + "\nN: " + node + "=" + desc + "\nA: busnum=" + std::to_string(bus) +
           "\nA: devnum=1\nA: idVendor=1d6b\nA: idProduct=0002\nA: speed=480\n"
           "A: bConfigurationValue=1\nH: descriptors=" +
           desc + "\n\n";
}

int hexNumber(const fs::path& file) {
    // The attribute files hold hex digits without "0x", hence base 16; an empty or missing file
    // gives 0.
    return static_cast<int>(std::strtol(firstLine(file).c_str(), nullptr, 16));
}

}  // namespace

std::optional<PhonesimMirror::UsbfsDevice> PhonesimMirror::usbfsDevice(
    const std::string& name) const {
    auto it = present_.find(name);
    // Without usbfs mirroring there is no usbfs data, so even a present device gives nullopt.
    if (it == present_.end() || !usbfs_) return std::nullopt;
    return it->second.usbfs;
}

// The device file and the descriptors, from the interfaces of the device folder.
std::string PhonesimMirror::usbfsRecords(const std::string& folder, int bus, int num, Mirrored& m) {
    const fs::path dev = folder;
    std::vector<InterfaceClass> interfaces;
    for (const auto& intf : sortedEntries(dev)) {
        // Interface folders look like "1-1:1.2", and the part after the last dot is the interface
        // number, 2 here. Entries lacking ':' or '.' are attributes or links and are skipped.
        const auto dot = intf.rfind('.');
        if (intf.find(':') == std::string::npos || dot == std::string::npos) continue;
        interfaces.push_back({std::atoi(intf.c_str() + dot + 1),
                              hexNumber(dev / intf / "bInterfaceClass"),
                              hexNumber(dev / intf / "bInterfaceSubClass"),
                              hexNumber(dev / intf / "bInterfaceProtocol")});
    }
    MtpPipes pipes;
    // usbDescriptors fills `pipes` with the endpoint addresses it assigned, and these are copied
    // into m.usbfs below.
    const std::string desc = hex(usbDescriptors(hexNumber(dev / "idVendor"),
                                                hexNumber(dev / "idProduct"), interfaces, pipes));
    const std::string node = usbfsNode(bus, num);
    m.usbfs = {"/dev/" + node, pipes.bulkOut, pipes.bulkIn, pipes.interruptIn};
    return "E: DEVNAME=/dev/" + node + "\nN: " + node + "=" + desc +
           "\nA: speed=480\nA: bConfigurationValue=1\nH: descriptors=" + desc + "\n";
}

bool PhonesimMirror::sync(std::string& error) {
    std::error_code ec;
    // Making the root canonical gives it the exact prefix of the canonical device paths below, so
    // that prefix can be cut off by length.
    const fs::path simRoot = fs::canonical(simSysfs_, ec);
    if (ec) {
        error = "no simulator tree at " + simSysfs_;
        return false;
    }
    std::map<std::string, Mirrored> now;
    for (const auto& name : sortedEntries(simRoot / "bus/usb/devices")) {
        const fs::path dev = fs::canonical(simRoot / "bus/usb/devices" / name, ec);
        if (ec) continue;  // went while we looked
        // For a root "/tmp/r/sys" and a device at "/tmp/r/sys/devices/usb1/1-1", rel is
        // "/devices/usb1/1-1" and sysPath is "/sys/devices/usb1/1-1".
        const std::string rel = dev.string().substr(simRoot.string().size());
        Mirrored m;
        m.sysPath = "/sys" + rel;
        const int bus = std::atoi(firstLine(dev / "busnum").c_str());
        const int num = std::atoi(firstLine(dev / "devnum").c_str());
        char ids[64];
        std::snprintf(ids, sizeof ids, "E: BUSNUM=%03d\nE: DEVNUM=%03d\n", bus, num);
        m.records = "P: " + rel + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n" + ids +
                    "E: PRODUCT=" + firstLine(dev / "idVendor") + "/" +
                    firstLine(dev / "idProduct") + "/0\n" + attributes(dev) +
                    (usbfs_ ? usbfsRecords(dev.string(), bus, num, m) : "") + "\n";
        // Children are recorded parent first (each interface, then its tty and block devices), the
        // order unplug walks backwards.
        for (const auto& intf : sortedEntries(dev)) {
            if (intf.find(':') == std::string::npos) continue;
            m.children.push_back("/sys" + rel + "/" + intf);
            m.records += "P: " + rel + "/" + intf +
                         "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n" + attributes(dev / intf) +
                         "\n";
            for (const auto& tty : sortedEntries(dev / intf / "tty")) {
                const std::string p = rel + "/" + intf + "/tty/" + tty;
                m.records += "P: " + p + "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + tty + "\n" +
                             attributes(dev / intf / "tty" / tty) + "\n";
                m.children.push_back("/sys" + p);
            }
            for (const auto& block : sortedEntries(dev / intf / "host0/block")) {
                const std::string p = rel + "/" + intf + "/host0/block/" + block;
                m.records += "P: " + p + "\nE: SUBSYSTEM=block\nE: DEVTYPE=disk\nE: DEVNAME=/dev/" +
                             block + "\n" + attributes(dev / intf / "host0/block" / block) + "\n";
                m.children.push_back("/sys" + p);
            }
        }
        now.emplace(name, std::move(m));
    }
    for (auto it = present_.begin(); it != present_.end();) {
        auto found = now.find(it->first);
        // A changed device is unplugged here and added again with its new records in the loop
        // below, as a replug would do.
        if (found == now.end() || found->second.records != it->second.records) {
            unplug(it->second);
            it = present_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [name, m] : now) {
        if (present_.count(name)) continue;
        const int bus = std::atoi(firstLine(simRoot / "bus/usb/devices" / name / "busnum").c_str());
        // A bus's root hub is added once, before its first device, and hubs_ keeps it from being
        // added again on later syncs.
        if (usbfs_ && !hubs_.count(bus)) {
            if (!bed_.add(rootHubRecords(bus), error)) {
                error += " in\n" + rootHubRecords(bus);
                return false;
            }
            hubs_.insert(bus);
        }
        // If this fails, devices already added this round stay in present_, but the failing one
        // isn't recorded, so the next sync tries it again.
        if (!bed_.add(m.records, error)) {
            error = name + ": " + error + " in\n" + m.records;
            return false;
        }
        present_.emplace(name, std::move(m));
    }
    return true;
}

void PhonesimMirror::unplug(const Mirrored& device) {
    // The kernel announces the children's removal before their parent's.
    for (auto it = device.children.rbegin(); it != device.children.rend(); ++it) bed_.remove(*it);
    bed_.remove(device.sysPath);
}

}  // namespace brx::umock
