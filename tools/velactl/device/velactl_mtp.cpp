/*
 * Implements velactl mtp. It removes --usb from anywhere in the arguments, checks the argument
 * count for each subcommand, opens the phone at a location id through wren's DeviceManager, and
 * runs one query, printing JSON lines to stdout. --usb chooses the finder used on the real bus;
 * otherwise the finder is built from the environment's USB scanner, which the tests point at
 * phonesim. Every subcommand but devices opens the phone first and fails with status 1 if it
 * cannot.
 */
#include "tools/velactl/device/velactl_mtp.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>
#include <memory>

#include "common/mtp/mtp_device_finder.h"
#include "common/mtp/usb_transport.h"
#include "common/registry/wren_device_manager.h"
#include "common/settings/global_settings.h"
#include "common/usb/location_id.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "platform/safe_text.h"

namespace brx {

using nlohmann::json;

namespace {

const char* kMtpUsage =
    "usage: velactl mtp devices [--usb]\n"
    "       velactl mtp info|storages|profile <location id> [--usb]\n"
    "       velactl mtp files <location id> <folder path> [--usb]\n"
    "       velactl mtp get <location id> <file path> <local file> [--usb]\n";

void printLine(const json& line) {
    std::cout << jsonLine(line) << std::endl;
}

int mtpUsage() {
    std::cerr << kMtpUsage;
    return 2;
}

std::unique_ptr<mtp::MtpDeviceFinder> finderFor(bool usb) {
    if (usb) return std::make_unique<mtp::UsbMtpDeviceFinder>();
    return mtp::makeMtpDeviceFinder(UsbScanner::fromEnvironment());
}

int devices(bool usb) {
    std::string problem;
    // `problem` carries the finder's explanation; it is printed only when nothing was found.
    const auto list = finderFor(usb)->connectedDevices(problem);
    for (const auto& d : list)
        printLine(json{{"location", formatLocationId(d.locationId)},
                   {"name", d.name},
                   {"vendorId", d.vendorId},
                   {"productId", d.productId}});
    // An empty result still prints one line and returns 0, so a caller always gets output.
    if (list.empty()) {
        json none{{"devices", 0}, {"message", "no MTP phone found"}};
        if (!problem.empty()) none["problem"] = problem;
        printLine(none);
    }
    return 0;
}

// Wren's registry with the phone at `location` open over MTP.
struct OpenPhone {
    // Declared before `manager`, which is given a reference to it, so the loop is built first and
    // destroyed last.
    EventLoopMainThread main;
    std::unique_ptr<wren::DeviceManager> manager;
};

std::unique_ptr<OpenPhone> open(const std::string& location, bool usb) {
    auto phone = std::make_unique<OpenPhone>();
    phone->manager = std::make_unique<wren::DeviceManager>(
        WrenGlobalSettings::sharedInstance(), nullptr, UsbScanner::fromEnvironment(), phone->main);
    // The finder is set before openMTPDevice so the open searches with it.
    phone->manager->setMtpDeviceFinder(finderFor(usb));
    if (!phone->manager->openMTPDevice(location)) {
        printLine(json{{"error",
                    "cannot open the MTP phone at " + location + " (not there, locked, or busy)"}});
        return nullptr;
    }
    return phone;
}

int info(OpenPhone& phone) {
    const auto& i = phone.manager->mtpDevice()->info;
    // An empty optional prints as null, as for a phone without the extension.
    const auto extension = phone.manager->isSupportHalvardMTPExtension();
    printLine(json{{"manufacturer", i.manufacturer},
               {"model", i.model},
               {"modelName", phone.manager->mtpModelName().value_or("")},
               {"deviceVersion", i.deviceVersion},
               {"serialNumber", i.serialNumber},
               {"vendorExtensionId", i.vendorExtensionId},
               {"vendorExtensionVersion", i.vendorExtensionVersion},
               {"vendorExtensionDesc", i.vendorExtensionDesc},
               {"extension", extension ? json(*extension) : json(nullptr)},
               {"operations", i.operations.size()}});
    return 0;
}

int storages(OpenPhone& phone) {
    auto disks = phone.manager->diskInformation();
    if (!disks) {
        printLine(json{{"error", "no disk information"}});
        return 1;
    }
    // Each storage is printed as the manager returns it, one line per storage.
    for (const auto& d : *disks) printLine(d);
    return 0;
}

int files(OpenPhone& phone, const std::string& path) {
    auto list = phone.manager->fileLists(path);
    if (!list) {
        printLine(json{{"error", "no files in " + path}});
        return 1;
    }
    for (const auto& f : *list) printLine(f);
    return 0;
}

int get(OpenPhone& phone, const std::string& path, const std::string& local) {
    auto data = phone.manager->readFileData(path);
    // A failed read and a failed write give the same error line; the write goes through
    // writeFileAtomically.
    if (!data || !writeFileAtomically(local, *data)) {
        printLine(json{{"error", "cannot copy " + path + " to " + local}});
        return 1;
    }
    printLine(json{{"copied", path}, {"to", local}, {"size", data->size()}});
    return 0;
}

int profile(OpenPhone& phone) {
    auto& m = *phone.manager;
    const auto extension = m.isSupportHalvardMTPExtension();
    const auto model = m.mtpModelName();
    printLine(json{{"extension", extension ? json(*extension) : json(nullptr)},
               {"model", model.value_or("")}});
    // The first line is always printed. Without both the extension and a model name, the command
    // stops here with status 1, as the 1.5 extension test expects.
    if (!extension || !model) return 1;
    if (!m.saveDynamicProfile(*model)) {
        printLine(json{{"error", "no profile from the phone"}});
        return 1;
    }
    const auto android = m.checkAndroidOSVersion(*model);
    printLine(json{{"profile", m.profileCacheFolder(*model)},
               {"androidVersion", android ? json(*android) : json(nullptr)}});
    const auto identity = m.checkDeviceInfoUsingDynamicProfile(*model);
    json id = json::object();
    if (identity) {
        for (const auto& [k, v] : *identity) id[k] = v;
    }
    printLine(json{{"identity", id}});
    // An identity that is missing or has no properties both give status 1, even though all three
    // lines were printed.
    return identity && !identity->empty() ? 0 : 1;
}

}  // namespace

int velactlMtpCommand(const std::vector<std::string>& all) {
    std::vector<std::string> args;
    bool usb = false;
    // --usb is removed wherever it appears, even before "mtp", so it never counts toward the
    // argument total.
    for (const auto& a : all) {
        if (a == "--usb")
            usb = true;
        else
            args.push_back(a);
    }
    if (args.size() < 2) return mtpUsage();
    const std::string& command = args[1];
    if (command == "devices") return args.size() == 2 ? devices(usb) : mtpUsage();
    const size_t need = command == "files" ? 4 : command == "get" ? 5 : 3;
    // A word other than the five known subcommands is a usage error, even with the right count.
    if (args.size() != need || (command != "info" && command != "storages" && command != "files" &&
                                command != "get" && command != "profile"))
        return mtpUsage();
    auto phone = open(args[2], usb);
    if (!phone) return 1;
    if (command == "info") return info(*phone);
    if (command == "storages") return storages(*phone);
    if (command == "files") return files(*phone, args[3]);
    if (command == "get") return get(*phone, args[3], args[4]);
    // Only profile can remain, because the check above already rejected every other word.
    return profile(*phone);
}

}  // namespace brx
