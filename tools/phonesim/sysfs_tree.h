#pragma once
#include <string>

#include "tools/phonesim/phone.h"

namespace brx::phonesim {

// The sysfs-shaped tree, device folder and media folder that the simulator serves:
//   <root>/sys/devices/usb<bus>/<bus>-<ports>/{idVendor,idProduct,busnum,devnum,devpath,...}
//   <root>/sys/devices/usb<bus>/<bus>-<ports>/<name>:1.0  communication interface (class 02)
//   <root>/sys/devices/usb<bus>/<bus>-<ports>/<name>:1.1  data interface (class 0a), tty/ttyACM<n>
//   <root>/sys/devices/usb<bus>/<bus>-<ports>/<name>:1.2  mass storage (class 08), block/sr<n>
//   <root>/sys/devices/usb<bus>/<bus>-<ports>/<name>:1.3  MTP (class 06), normal mode
//   <root>/sys/bus/usb/devices/<name>  -> the device folder
//   <root>/sys/class/block/sr<n>       -> the block folder
//   <root>/dev/ttyACM<n>               -> the pseudo-terminal's slave
//   <root>/media/<volume name>/        the mounted CD-ROM volume with the bootstrap program
//                                      ("Kite Bootstrap.app/Contents/{Info.plist,Linux/...}")
// A device appears at once: its folder is complete before the bus link is made, and the link goes
// first when it is removed.
class SysfsTree {
  public:
    explicit SysfsTree(std::string root);
    bool create();
    const std::string& root() const { return root_; }
    std::string sysfsRoot() const;
    std::string devRoot() const;
    std::string mediaRoot() const;

    bool addDevice(Phone& phone);
    void removeDevice(Phone& phone);
    bool addVolume(Phone& phone);  // block device and mount folder
    void unmountVolume(Phone& phone);
    void removeVolume(Phone& phone);
    std::string mountPoint(const Phone& phone) const;

  private:
    bool addBootstrap(const Phone& phone, const std::string& mountPoint);
    std::string deviceFolder(const Phone& phone) const;
    std::string root_;
};

}  // namespace brx::phonesim
