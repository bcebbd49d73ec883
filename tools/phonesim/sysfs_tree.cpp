/*
 * Builds and tears down a fake sysfs, /dev and /media tree under one root folder, so host-side USB
 * code can find simulated phones there. addDevice writes a device folder whose attribute files and
 * interface subfolders depend on the phone's mode. It then links the phone's tty name under dev to
 * its pseudo-terminal, and only after that links the folder under bus/usb/devices; removeDevice
 * drops that bus link before the folder. addVolume adds a block folder under the mass-storage
 * interface, its class/block link, and a mount folder holding an autorun file, a readme and the
 * bootstrap bundle. Filesystem calls report through std::error_code instead of throwing.
 */
#include "tools/phonesim/sysfs_tree.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace brx::phonesim {

namespace fs = std::filesystem;

namespace {

// Writes the text plus a trailing newline, as sysfs attribute files read, after creating the
// parent folders. The result is the stream's state after the write, so a failed open or write
// gives false.
bool put(const fs::path& file, const std::string& text) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    std::ofstream out(file);
    out << text << "\n";
    return static_cast<bool>(out);
}

// A USB id as sysfs writes it: four lower-case hex digits.
std::string usbIdHex(int v) {
    char buf[8];
    // Masking keeps the low 16 bits, so 0x1209 gives "1209" and 8 gives "0008"; a larger value
    // wraps instead of outgrowing the eight-byte buffer.
    std::snprintf(buf, sizeof buf, "%04x", v & 0xFFFF);
    return buf;
}

// One shell word, whatever the text holds.
std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    // Each embedded quote becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'.
    for (char ch : text) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

}  // namespace

SysfsTree::SysfsTree(std::string root) : root_(std::move(root)) {}

std::string SysfsTree::sysfsRoot() const {
    return root_ + "/sys";
}
std::string SysfsTree::devRoot() const {
    return root_ + "/dev";
}
std::string SysfsTree::mediaRoot() const {
    return root_ + "/media";
}

bool SysfsTree::create() {
    std::error_code ec;
    // The error_code overload keeps a failure from throwing, and create_directories also succeeds
    // on a folder that already exists.
    for (auto sub : {"/sys/bus/usb/devices", "/sys/class/block", "/sys/devices", "/dev", "/media"})
        fs::create_directories(root_ + sub, ec);
    return !ec;
}

std::string SysfsTree::deviceFolder(const Phone& phone) const {
    const auto& c = phone.config();
    // For example, bus 1 and name 1-2.1 give <root>/sys/devices/usb1/1-2.1.
    return sysfsRoot() + "/devices/usb" + std::to_string(c.bus) + "/" + c.sysfsName();
}

bool SysfsTree::addDevice(Phone& phone) {
    const auto& c = phone.config();
    const fs::path dev = deviceFolder(phone);
    const std::string name = c.sysfsName();
    std::error_code ec;
    // Clears a folder left from an earlier add, so interfaces of a previous mode, such as the
    // CD-ROM after a switch to download mode, don't linger.
    fs::remove_all(dev, ec);
    // The && chain stops at the first failed write. devnum is the phone's index plus 2, so phone 0
    // reports devnum 2.
    bool ok = put(dev / "idVendor", usbIdHex(c.vendorId)) &&
              put(dev / "idProduct", usbIdHex(phone.productId())) &&
              put(dev / "busnum", std::to_string(c.bus)) &&
              put(dev / "devnum", std::to_string(phone.index() + 2)) &&
              put(dev / "devpath", c.portPath) && put(dev / "manufacturer", "Brellix") &&
              put(dev / "product", c.model) && put(dev / "serial", c.serial);
    // The installer shows only its CD-ROM (mass storage); the other modes the modem's interfaces.
    if (ok && !phone.inInstallerMode())
        ok = put(dev / (name + ":1.0") / "bInterfaceClass", "02") &&
             put(dev / (name + ":1.1") / "bInterfaceClass", "0a") &&
             put(dev / (name + ":1.1") / "bInterfaceSubClass", "00") &&
             put(dev / (name + ":1.1") / "bInterfaceProtocol", "00") &&
             put(dev / (name + ":1.1") / "bAlternateSetting", "0");
    // Download mode shows only the modem's interfaces; normal mode has the CD-ROM's as well.
    if (ok && !phone.inDownloadMode()) ok = put(dev / (name + ":1.2") / "bInterfaceClass", "08");
    // MTP (still image class) in normal mode; its socket is served by the MTP hub.
    if (ok && !phone.inDownloadMode() && !phone.inInstallerMode() && c.mtp.enabled) {
        ok = put(dev / (name + ":1.3") / "bInterfaceClass", "06") &&
             put(dev / (name + ":1.3") / "bInterfaceSubClass", "01") &&
             put(dev / (name + ":1.3") / "bInterfaceProtocol", "01") &&
             put(dev / (name + ":1.3") / "interface", "MTP");
    }
    if (!ok) return false;
    const std::string tty = phone.ttyName();
    // The tty entries are made only when the phone has both a tty name and a pseudo-terminal. Any
    // stale /dev link is removed first, because create_symlink fails on an existing path.
    if (!tty.empty() && phone.port()) {
        fs::create_directories(dev / (name + ":1.1") / "tty" / tty, ec);
        put(dev / (name + ":1.1") / "tty" / tty / "dev", "166:" + std::to_string(phone.index()));
        const fs::path link = fs::path(devRoot()) / tty;
        fs::remove(link, ec);
        fs::create_symlink(phone.port()->slavePath(), link, ec);
        if (ec) return false;
    }
    // Made last, after the folder is complete, so a scan of bus/usb/devices never meets a
    // half-written device.
    fs::create_directory_symlink(dev, fs::path(sysfsRoot()) / "bus/usb/devices" / name, ec);
    return !ec;
}

void SysfsTree::removeDevice(Phone& phone) {
    std::error_code ec;
    // Teardown runs in reverse of addDevice: the volume goes first, then the bus link, so the
    // device leaves bus listings before its folder and tty go.
    removeVolume(phone);
    fs::remove(fs::path(sysfsRoot()) / "bus/usb/devices" / phone.config().sysfsName(), ec);
    if (!phone.ttyName().empty()) fs::remove(fs::path(devRoot()) / phone.ttyName(), ec);
    fs::remove_all(deviceFolder(phone), ec);
}

std::string SysfsTree::mountPoint(const Phone& phone) const {
    return mediaRoot() + "/" + phone.config().volumeName;
}

bool SysfsTree::addVolume(Phone& phone) {
    // The block folder sits under the mass-storage interface (:1.2); create_directories makes that
    // interface folder if it is missing.
    const fs::path block = fs::path(deviceFolder(phone)) / (phone.config().sysfsName() + ":1.2") /
                           "host0/block" / phone.blockName();
    std::error_code ec;
    fs::create_directories(block, ec);
    put(block / "size", "1024");
    const fs::path link = fs::path(sysfsRoot()) / "class/block" / phone.blockName();
    // Removing the old link first lets addVolume run again for the same phone.
    fs::remove(link, ec);
    fs::create_directory_symlink(block, link, ec);
    if (ec) return false;
    const fs::path mount = mountPoint(phone);
    // put creates the mount folder itself as the parent of these files.
    put(mount / "autorun.inf", "[autorun]\nopen=Kite Bootstrap.app\n");
    put(mount / "README.txt", "Brellix Software Update installer for " + phone.config().model);
    return addBootstrap(phone, mount);
}

// The bootstrap program: a bundle whose program starts the agent for this phone, naming the model
// and the volume it was started from. The agent is the installed one, or BRX_WREN_PROGRAM.
bool SysfsTree::addBootstrap(const Phone& phone, const std::string& mountPoint) {
    const fs::path bundle = fs::path(mountPoint) / "Kite Bootstrap.app" / "Contents";
    const auto& c = phone.config();
    const std::string plist =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "\t<key>CFBundleIdentifier</key>\n\t<string>" +
        c.bootstrapBundleId +
        "</string>\n"
        "\t<key>CFBundleName</key>\n\t<string>Kite Bootstrap</string>\n"
        "\t<key>CFBundleShortVersionString</key>\n\t<string>1.0.0</string>\n"
        "\t<key>CFBundleExecutable</key>\n\t<string>KiteBootstrap</string>\n"
        "</dict>\n</plist>";
    // The script runs from Contents/Linux, so three levels up is the mount point. The model is
    // quoted here because it comes from the config; the volume path is quoted by the shell when
    // the script runs.
    const std::string script =
        "#!/bin/sh\n"
        "# Starts the agent for the phone that carries this volume.\n"
        "volume=$(cd \"$(dirname \"$0\")/../../..\" && pwd)\n"
        "wren=${BRX_WREN_PROGRAM:-\"$HOME/Brellix Software Update/Wren.app/Contents/Linux/Wren\"}\n"
        "exec \"$wren\" CALLER:BOOTSTRAP " +
        shellQuoted("MESSAGE:" + c.model) + " \"MESSAGE2:$volume\" MESSAGE3:NO MESSAGE4:YES\n";
    const fs::path program = bundle / "Linux" / "KiteBootstrap";
    if (!put(bundle / "Info.plist", plist) || !put(program, script)) return false;
    std::error_code ec;
    // Owner read, write and execute, with read and execute for group and others (0755), so the
    // script can be run.
    fs::permissions(program,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ec);
    return !ec;
}

void SysfsTree::unmountVolume(Phone& phone) {
    std::error_code ec;
    // Removes only the mount folder; the block folder and its class/block link stay until
    // removeVolume.
    fs::remove_all(mountPoint(phone), ec);
}

void SysfsTree::removeVolume(Phone& phone) {
    std::error_code ec;
    unmountVolume(phone);
    fs::remove(fs::path(sysfsRoot()) / "class/block" / phone.blockName(), ec);
    // Removing host0 drops the block folder but keeps the :1.2 interface folder that addDevice
    // wrote.
    fs::remove_all(fs::path(deviceFolder(phone)) / (phone.config().sysfsName() + ":1.2") / "host0",
                   ec);
}

}  // namespace brx::phonesim
