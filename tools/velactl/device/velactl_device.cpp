/*
 * Dispatches velactl's phone subcommands by args[0]. It lists matching USB phones, reads a phone's
 * identity over an AT serial port, prints arrivals and removals, and ejects a phone's volume; mtp
 * and dock are handed to their own handlers. Phones are matched by the vendor and product id in
 * the running program's configuration. Results and errors go to stdout as JSON lines, and usage
 * goes to stderr with status 2.
 */
#include "tools/velactl/device/velactl_device.h"
#include "tools/velactl/device/velactl_dock.h"
#include "tools/velactl/device/velactl_mtp.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>

#include "common/at/at_command.h"
#include "common/registry/device_identity.h"
#include "common/serial/serial_port.h"
#include "common/settings/configuration.h"
#include "common/usb/cd_volumes.h"
#include "common/usb/disk_service.h"
#include "common/usb/location_id.h"
#include "common/usb/usb_detector.h"
#include "platform/clock.h"
#include "platform/safe_text.h"

namespace brx {

using nlohmann::json;

namespace {

const char* kDeviceUsage =
    "usage: velactl devices\n"
    "       velactl identity <location id|callout path>\n"
    "       velactl watch [seconds]\n"
    "       velactl eject <volume path|location id>\n"
    "       velactl mtp devices|info|storages|files|get|profile ...  (velactl mtp for more)\n"
    "       velactl dock watch|info|battery|space|offers|backup|restore|vela ...  (velactl dock)\n";

// Builds the match from one vendor id and a single product id, both read from the running
// program's configuration on each call.
UsbMatch phoneMatch() {
    Configuration config = Configuration::forRunningProgram();
    return UsbMatch{config.usbVendorId, {config.usbProductId}};
}

json phoneJson(const UsbPhone& phone) {
    return json{{"path", phone.path},
                {"location", formatLocationId(phone.locationId)},
                {"vendorId", phone.device.vendorId},
                {"productId", phone.device.productId},
                {"sysfs", phone.device.sysfsName}};
}

void printError(const std::string& message) {
    std::cout << jsonLine(json{{"error", message}}) << std::endl;
}

int devices() {
    for (const auto& phone : UsbScanner::fromEnvironment().matchingPhones(phoneMatch()))
        std::cout << jsonLine(phoneJson(phone)) << std::endl;
    return 0;
}

// A callout path as given, or the path of the phone at a location id.
std::optional<UsbPhone> resolvePhone(const std::string& target) {
    auto phones = UsbScanner::fromEnvironment().matchingPhones(phoneMatch());
    // A leading '/' marks a callout path. A path not among the scanned phones is still returned,
    // with location 0, so identity tries that port directly.
    if (!target.empty() && target[0] == '/') {
        for (const auto& p : phones) {
            if (p.path == target) return p;
        }
        return UsbPhone{target, 0, {}};  // a port outside the tree: ask it anyway
    }
    // Anything else must parse as a location id; text that does not parse, or an id with no
    // matching phone, gives nullopt.
    auto location = parseLocationId(target);
    if (!location) return std::nullopt;
    for (const auto& p : phones) {
        if (p.locationId == *location) return p;
    }
    return std::nullopt;
}

int identity(const std::vector<std::string>& args) {
    // Takes exactly one target after the subcommand; e.g. "identity" alone or "identity a b"
    // prints usage and returns 2.
    if (args.size() != 2) {
        std::cerr << kDeviceUsage;
        return 2;
    }
    auto phone = resolvePhone(args[1]);
    if (!phone) {
        printError("no phone at " + args[1]);
        return 1;
    }
    auto port = std::make_shared<SerialPort>();
    if (int err = port->openByPath(phone->path.c_str()); err != 0) {
        printError("cannot open " + phone->path + ": " + std::to_string(err));
        return 1;
    }
    ATCommand at(port);
    // The port is closed before `props` is checked, so it is closed whether or not an identity
    // came back.
    auto props = readDeviceIdentity(at, RealClock::shared());
    port->close();
    if (!props) {
        printError("no identity from " + phone->path);
        return 1;
    }
    json out = {{"path", phone->path}};
    // A location of 0 marks a path outside the scanned tree, so no location is printed for it.
    if (phone->locationId) out["location"] = formatLocationId(phone->locationId);
    // Each identity property becomes a top-level field; a property named "path" or "location"
    // would overwrite those fields.
    for (const auto& [key, value] : *props) out[key] = value;
    std::cout << jsonLine(out) << std::endl;
    return 0;
}

// Prints one JSON line for each device in a detector callback, tagged "arrived" or "removed".
class PrintingDelegate final : public UsbDetectorDelegate {
  public:
    void deviceDetected(const std::vector<std::string>& paths,
                        const std::vector<std::uint32_t>& ids) override {
        print("arrived", paths, ids);
    }
    void deviceRemoved(const std::vector<std::string>& paths,
                       const std::vector<std::uint32_t>& ids) override {
        print("removed", paths, ids);
    }

  private:
    static void print(const char* event, const std::vector<std::string>& paths,
                      const std::vector<std::uint32_t>& ids) {
        // Paths and ids are paired by index, and entries beyond the shorter vector are dropped.
        for (size_t i = 0; i < paths.size() && i < ids.size(); ++i)
            std::cout << jsonLine(json{{"event", event},
                                       {"path", paths[i]},
                                       {"location", formatLocationId(ids[i])}})
                      << std::endl;
    }
};

int watch(const std::vector<std::string>& args) {
    // -1 means no limit: without an argument, no timer is set and the loop runs until something
    // else quits it.
    double seconds = -1;
    if (args.size() > 2) {
        std::cerr << kDeviceUsage;
        return 2;
    }
    if (args.size() == 2) {
        char* end = nullptr;
        seconds = std::strtod(args[1].c_str(), &end);
        // Rejects trailing text and negative values; e.g. "2.5" watches two and a half seconds,
        // while "2s" or "-1" returns 2.
        if (*end != '\0' || seconds < 0) {
            std::cerr << kDeviceUsage;
            return 2;
        }
    }
    EventLoopMainThread main;
    PrintingDelegate delegate;
    UsbDetector detector(UsbScanner::fromEnvironment(), phoneMatch(), main);
    detector.setDelegate(&delegate);
    if (!detector.addUSBNotifier()) {
        printError("cannot watch USB");
        return 1;
    }
    // With a limit, the timer quits the main loop after that many seconds, so run() returns and
    // the notifier is removed.
    if (seconds >= 0) main.startTimer(seconds, false, [&main] { main.quit(); });
    main.run();
    detector.removeUSBNotifier();
    return 0;
}

int eject(const std::vector<std::string>& args) {
    if (args.size() != 2) {
        std::cerr << kDeviceUsage;
        return 2;
    }
    auto disks = makeDiskService();
    std::optional<DiskVolume> volume;
    // A path resolves to its volume directly. A location id instead scans every mounted volume and
    // keeps the last one whose block device sits on a USB device at that location.
    if (!args[1].empty() && args[1][0] == '/') {
        volume = bsdNameOfVolumeAtPath(*disks, args[1]);
    } else if (auto location = parseLocationId(args[1])) {
        const UsbScanner scanner = UsbScanner::fromEnvironment();
        for (const auto& v : disks->volumes()) {
            auto device = scanner.usbDeviceOfBlock(v.blockName);
            if (device && device->locationId == *location) volume = v;
        }
    }
    if (!volume) {
        printError("no phone volume at " + args[1]);
        return 1;
    }
    // Eject runs only after the unmount returned 0, and a nonzero status from either step is the
    // reported error code.
    int status = disks->unmount(volume->blockName, false);
    if (status == 0) status = disks->eject(volume->blockName);
    if (status != 0) {
        printError("Unable to eject media with error code: " + std::to_string(status));
        return 1;
    }
    std::cout << jsonLine(json{{"ejected", volume->blockName}, {"volume", volume->volumeName}})
              << std::endl;
    return 0;
}

}  // namespace

int velactlDeviceCommand(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::cerr << kDeviceUsage;
        return 2;
    }
    const std::string& command = args[0];
    // "devices" with extra words returns 2 without printing usage.
    if (command == "devices") return args.size() == 1 ? devices() : 2;
    if (command == "identity") return identity(args);
    if (command == "watch") return watch(args);
    if (command == "eject") return eject(args);
    // mtp and dock get the whole argument list with args[0] included; the mtp handler reads its
    // subcommand at args[1], and the dock parser skips args[0].
    if (command == "mtp") return velactlMtpCommand(args);
    if (command == "dock") return velactlDockCommand(args);
    std::cerr << kDeviceUsage;
    return 2;
}

}  // namespace brx
