#pragma once
#include <memory>
#include <string>

namespace brx {

// Tells the USB watch that the device tree may have changed. The watch rescans on every signal and
// also every `fallbackInterval()` seconds, so a missed signal only delays a report.
class ChangeSource {
  public:
    virtual ~ChangeSource() = default;
    // A descriptor that becomes readable on a change; -1 when the source failed to start.
    virtual int fd() const = 0;
    // Consumes what made the descriptor readable.
    virtual void drain() = 0;
    virtual double fallbackInterval() const = 0;
};

// libudev monitor on the "usb" and "tty" subsystems (the real system).
std::unique_ptr<ChangeSource> makeUdevChangeSource();
// inotify on <sysfsRoot>/bus/usb/devices (the simulator's tree).
std::unique_ptr<ChangeSource> makeFolderChangeSource(const std::string& sysfsRoot);

}  // namespace brx
