/*
 * Implements the disk service on udisks2's D-Bus interface through sd-bus. Each operation opens
 * its own system-bus connection in a Bus, and the Message and Error holders free replies and
 * errors when they go out of scope. volumes() fetches all managed objects and walks them with
 * readObject and readProperty. It keeps block objects that have a filesystem interface and a
 * device path. unmount() and eject() check the block name first and derive the object path with
 * blockObjectPath. eject() first reads the block's drive and then sends Eject to that drive.
 * Failures return positive errno values, and list failures are logged only when they change.
 */
#include <systemd/sd-bus.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "common/usb/disk_service.h"
#include "platform/file_util.h"
#include "platform/log.h"

namespace brx {

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kBlockIface = "org.freedesktop.UDisks2.Block";
constexpr const char* kFilesystemIface = "org.freedesktop.UDisks2.Filesystem";
constexpr const char* kDriveIface = "org.freedesktop.UDisks2.Drive";
constexpr const char* kBlockPathPrefix = "/org/freedesktop/UDisks2/block_devices/";

// One bus connection per operation: sd-bus objects are not shared between threads.
// `error` is the positive errno when the bus could not be opened.
struct Bus {
    // Null when opening failed; sd_bus_flush_close_unref accepts null, so the destructor needs no
    // check.
    sd_bus* bus = nullptr;
    int error = 0;
    Bus() {
        if (int r = sd_bus_open_system(&bus); r < 0) {
            bus = nullptr;
            error = -r;
        }
    }
    ~Bus() { sd_bus_flush_close_unref(bus); }
};

struct Message {
    sd_bus_message* m = nullptr;
    ~Message() { sd_bus_message_unref(m); }
};

struct Error {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ~Error() { sd_bus_error_free(&e); }
};

// The object path of a block device: udisks2 writes bytes outside [A-Za-z0-9] of the kernel
// name as "_" and two lower-case hex digits ("dm-0" is "dm_2d0").
std::string blockObjectPath(const std::string& blockName) {
    // Example: "dm-0" keeps "dm", '-' (0x2d) becomes "_2d", and '0' stays, giving "dm_2d0".
    static const char* const kHex = "0123456789abcdef";
    std::string path = kBlockPathPrefix;
    for (unsigned char c : blockName) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            path += static_cast<char>(c);
        } else {
            path += '_';
            path += kHex[c >> 4];
            path += kHex[c & 0x0F];
        }
    }
    return path;
}

// The D-Bus error's message comes first. Otherwise sd-bus's negative return is turned back into an
// errno text.
std::string errorText(const sd_bus_error& error, int r) {
    return error.message ? error.message : strerror(-r);
}

std::string readByteString(sd_bus_message* m) {
    const void* data = nullptr;
    size_t size = 0;
    if (sd_bus_message_read_array(m, 'y', &data, &size) < 0 || !data) return {};
    std::string s(static_cast<const char*>(data), size);
    // The byte array may carry a terminating zero; cutting at the first one keeps it out of the
    // path.
    if (auto nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
    return s;
}

// Reads one property value (the variant) of a block object into `volume`.
int readProperty(sd_bus_message* m, const std::string& iface, const std::string& name,
                 DiskVolume& volume, bool& isFilesystem) {
    if (iface == kBlockIface && name == "Device") {
        if (sd_bus_message_enter_container(m, 'v', "ay") < 0) return -EINVAL;
        volume.devicePath = readByteString(m);
        return sd_bus_message_exit_container(m);
    }
    if (iface == kBlockIface && name == "IdLabel") {
        const char* label = nullptr;
        if (sd_bus_message_read(m, "v", "s", &label) < 0) return -EINVAL;
        volume.volumeName = label ? label : "";
        return 0;
    }
    // Having a MountPoints property at all marks the object as a filesystem, even when the list is
    // empty.
    if (iface == kFilesystemIface && name == "MountPoints") {
        isFilesystem = true;
        if (sd_bus_message_enter_container(m, 'v', "aay") < 0) return -EINVAL;
        if (sd_bus_message_enter_container(m, 'a', "ay") < 0) return -EINVAL;
        for (;;) {
            const void* data = nullptr;
            size_t size = 0;
            int r = sd_bus_message_read_array(m, 'y', &data, &size);
            // A return of 0 means the end of the array. Only the first mount point is kept, but
            // the loop reads the others so the containers can be exited.
            if (r <= 0) break;
            if (volume.mountPoint.empty() && data) {
                volume.mountPoint.assign(static_cast<const char*>(data), size);
                if (auto nul = volume.mountPoint.find('\0'); nul != std::string::npos)
                    volume.mountPoint.resize(nul);
            }
        }
        sd_bus_message_exit_container(m);
        return sd_bus_message_exit_container(m);
    }
    // Any other Filesystem property also marks the object. Every property not handled above is
    // skipped whole, so the reader stays aligned.
    if (iface == kFilesystemIface) isFilesystem = true;
    return sd_bus_message_skip(m, "v");
}

int readObject(sd_bus_message* m, std::vector<DiskVolume>& out) {
    const char* path = nullptr;
    if (sd_bus_message_read(m, "o", &path) < 0) return -EINVAL;
    DiskVolume volume;
    bool isFilesystem = false;
    if (sd_bus_message_enter_container(m, 'a', "{sa{sv}}") < 0) return -EINVAL;
    while (sd_bus_message_enter_container(m, 'e', "sa{sv}") > 0) {
        const char* iface = nullptr;
        if (sd_bus_message_read(m, "s", &iface) < 0) return -EINVAL;
        if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return -EINVAL;
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* name = nullptr;
            if (sd_bus_message_read(m, "s", &name) < 0) return -EINVAL;
            if (readProperty(m, iface, name, volume, isFilesystem) < 0) return -EINVAL;
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    const std::string objectPath = path ? path : "";
    // Only objects under the block-device prefix qualify, which drops drives and the manager. The
    // block name is the device path's last component, so "/dev/sr0" gives "sr0".
    if (isFilesystem && objectPath.rfind(kBlockPathPrefix, 0) == 0 && !volume.devicePath.empty()) {
        volume.blockName = lastPathComponent(volume.devicePath);
        // An empty label falls back to the mount folder's name, so sr1 at "/media/user/Backup" is
        // named "Backup".
        if (volume.volumeName.empty() && !volume.mountPoint.empty())
            volume.volumeName = lastPathComponent(volume.mountPoint);
        out.push_back(volume);
    }
    return 0;
}

// udisks2 over sd-bus, on the system bus or on DBUS_SYSTEM_BUS_ADDRESS when set (sd-bus reads
// it). Statuses are the errno values of sd-bus made positive (a D-Bus error from udisks2 maps to
// its errno, EIO for udisks2's own error names); EINVAL for an unsafe block name, ENODEV for a
// block without a drive to eject.
class Udisks2DiskService final : public DiskService {
  public:
    ~Udisks2DiskService() override { stopWatching(); }

    // The result is empty when there is no bus or the call fails. A malformed entry stops the walk
    // and keeps the volumes read before it.
    std::vector<DiskVolume> volumes() override {
        std::vector<DiskVolume> list;
        Bus bus;
        if (!bus.bus) {
            noteListError(bus.error, "no system bus: " + std::string(strerror(bus.error)));
            return list;
        }
        Error error;
        Message reply;
        if (int r = sd_bus_call_method(bus.bus, kService, "/org/freedesktop/UDisks2",
                                       "org.freedesktop.DBus.ObjectManager", "GetManagedObjects",
                                       &error.e, &reply.m, "");
            r < 0) {
            noteListError(-r, "GetManagedObjects: " + errorText(error.e, r));
            return list;
        }
        // A success resets the remembered error, so a later failure of the same kind is logged
        // again.
        noteListError(0, "");
        if (sd_bus_message_enter_container(reply.m, 'a', "{oa{sa{sv}}}") < 0) return list;
        while (sd_bus_message_enter_container(reply.m, 'e', "oa{sa{sv}}") > 0) {
            if (readObject(reply.m, list) < 0) {
                logLine("udisks2: malformed object list");
                break;
            }
            sd_bus_message_exit_container(reply.m);
        }
        return list;
    }

    int unmount(const std::string& blockName, bool force) override {
        // The name is checked before any bus is opened, so an unsafe name returns EINVAL and sends
        // nothing.
        if (!isSafeFileName(blockName)) return EINVAL;
        Bus bus;
        if (!bus.bus) return noBus(bus.error);
        Error error;
        Message reply;
        const std::string path = blockObjectPath(blockName);
        // With force, the options dictionary holds one entry "force" = true; without it, the
        // dictionary is empty.
        int r = force
                    ? sd_bus_call_method(bus.bus, kService, path.c_str(), kFilesystemIface,
                                         "Unmount", &error.e, &reply.m, "a{sv}", 1, "force", "b", 1)
                    : sd_bus_call_method(bus.bus, kService, path.c_str(), kFilesystemIface,
                                         "Unmount", &error.e, &reply.m, "a{sv}", 0);
        if (r < 0) logf("udisks2 Unmount %s: %s", blockName.c_str(), errorText(error.e, r).c_str());
        // udisks2's not-mounted error gets its own status. Every other failure becomes the
        // positive errno from sd-bus.
        if (r < 0 && sd_bus_error_has_name(&error.e, kUdisksNotMounted)) return kDiskNotMounted;
        return r < 0 ? -r : 0;
    }

    int eject(const std::string& blockName) override {
        if (!isSafeFileName(blockName)) return EINVAL;
        Bus bus;
        if (!bus.bus) return noBus(bus.error);
        // The block's "Drive" property is an object path ("/" when the block has no drive).
        Error error;
        Message property;
        const std::string path = blockObjectPath(blockName);
        int r = sd_bus_get_property(bus.bus, kService, path.c_str(), kBlockIface, "Drive", &error.e,
                                    &property.m, "o");
        const char* drive = nullptr;
        // The reply is read only when fetching the property succeeded. Either failure returns its
        // positive errno.
        if (r >= 0) r = sd_bus_message_read(property.m, "o", &drive);
        if (r < 0) {
            logf("udisks2 Eject %s: no drive: %s", blockName.c_str(),
                 errorText(error.e, r).c_str());
            return -r;
        }
        // A null or "/" drive means there is nothing to eject, so ENODEV is returned without any
        // Eject call.
        const std::string drivePath = drive ? drive : "/";
        if (drivePath == "/") {
            logf("udisks2 Eject %s: the block has no drive", blockName.c_str());
            return ENODEV;
        }
        Message reply;
        Error ejectError;
        r = sd_bus_call_method(bus.bus, kService, drivePath.c_str(), kDriveIface, "Eject",
                               &ejectError.e, &reply.m, "a{sv}", 0);
        if (r < 0)
            logf("udisks2 Eject %s: %s", blockName.c_str(), errorText(ejectError.e, r).c_str());
        return r < 0 ? -r : 0;
    }

  protected:
    double pollInterval() const override { return 1.0; }

  private:
    static int noBus(int error) {
        logf("udisks2: no system bus: %s", strerror(error));
        return error;
    }
    // The volume list is polled once a second: a failure is logged when it starts or changes,
    // not on every poll.
    void noteListError(int error, const std::string& text) {
        // exchange stores the new value and returns the old one in one step. Example: two polls
        // failing with ECONNREFUSED log once. A success in between resets the value, so the next
        // failure logs again.
        if (lastListError_.exchange(error) != error && error != 0)
            logf("udisks2: %s", text.c_str());
    }

    std::atomic<int> lastListError_{0};
};

}  // namespace

// Creating the service opens no bus; each call opens its own connection.
std::unique_ptr<DiskService> makeUdisks2DiskService() {
    return std::make_unique<Udisks2DiskService>();
}

}  // namespace brx
