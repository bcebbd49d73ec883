/*
 * Implements velactl dock. It parses flags and positional words, builds a PhoneDock from a plist
 * service configuration, runs one subcommand against it, and prints JSON lines to stdout. The dock
 * reports connection changes, progress and per-item results through a NotificationCenter created
 * for each command. JobPrinter and watch observe that center for the length of a job and remove
 * their observers afterwards. Argument errors return 2 before any dock is built; after that, a
 * missing or invalid configuration fails every subcommand with status 1.
 */
#include "tools/velactl/device/velactl_dock.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "phonedock/phone_dock.h"
#include "platform/file_util.h"
#include "platform/paths.h"
#include "platform/plist.h"
#include "tools/velactl/event_output.h"
#include "platform/safe_text.h"

namespace brx {

using nlohmann::json;
using namespace brx::dock;

namespace {

const char* kDockUsage =
    "usage: velactl dock watch [--seconds N]\n"
    "       velactl dock info|battery|offers|vela <location id>\n"
    "       velactl dock space <location id> [disk index]\n"
    "       velactl dock backup <location id> <folder> <item>...\n"
    "       velactl dock restore <location id> <folder> [num...]\n"
    "       velactl dock uncovered <location id> <item>...\n"
    "       velactl dock partial [<location id>] | remove-partial <folder>\n"
    "options: --progress (bar on standard error), --plist FILE, --data DIR,\n"
    "         --stall SECONDS (a transfer without progress this long ends; default 30)\n";

void print(const json& line) {
    std::cout << jsonLine(line) << std::endl;
}

int dockUsage() {
    std::cerr << kDockUsage;
    return 2;
}

// Set only by the SIGINT handler installed in watch; a volatile sig_atomic_t is the type a signal
// handler may write.
volatile std::sig_atomic_t gInterrupted = 0;

// `seconds` limits watch, with 0 meaning no limit. `stall` stays 0 unless given, which keeps
// PhoneDock's own timeout. `rest` holds the positional words, subcommand first.
struct Options {
    bool progress = false;
    double seconds = 0;
    double stall = 0;
    std::string plist, data;
    std::vector<std::string> rest;
};

// Skips args[0] and accepts flags anywhere. Any other word, including an unknown dash option, goes
// to `rest`. Fails on a flag without its value, a bad or negative number, a zero stall, or no
// positional words at all.
bool parse(const std::vector<std::string>& args, Options& o) {
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Consumes the next argument as the flag's value by advancing the loop index, so the value
        // is not seen again as a word.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        if (a == "--progress") {
            o.progress = true;
        } else if (a == "--plist") {
            if (!value(o.plist)) return false;
        } else if (a == "--data") {
            if (!value(o.data)) return false;
        } else if (a == "--seconds" || a == "--stall") {
            std::string s;
            if (!value(s)) return false;
            char* end = nullptr;
            double& out = a == "--seconds" ? o.seconds : o.stall;
            out = std::strtod(s.c_str(), &end);
            // e.g. "--seconds 1x", "--seconds -2" and "--stall 0" all fail; "--seconds 0" passes
            // and means watch without limit.
            if (*end || out < 0 || (a == "--stall" && out == 0)) return false;
        } else {
            o.rest.push_back(a);
        }
    }
    return !o.rest.empty();
}

std::unique_ptr<PhoneDock> makeDock(const Options& o, NotificationCenter& center) {
    // Without --plist, the file is looked for under phonedock/ in the directory two levels above
    // the executable's path.
    const std::string path = o.plist.empty() ? joinPath(parentPath(parentPath(executablePath())),
                                                        "phonedock/PhoneDock.plist")
                                             : o.plist;
    auto info = readPlistFile(path);
    DockConfig config;
    std::string error;
    // An unreadable plist and an invalid configuration both print one error line; the parser's
    // message is appended when it gives one.
    if (!info || !DockConfig::fromInfoPlist(*info, config, error)) {
        print(json{{"error",
                    "no service configuration in " + path + (error.empty() ? "" : ": " + error)}});
        return nullptr;
    }
    PhoneDock::Options options;
    // Only an explicit --stall replaces the dock's transfer stall timeout.
    if (o.stall > 0) options.transferStallTimeout = o.stall;
    auto dock = std::make_unique<PhoneDock>(UsbScanner::fromEnvironment(), config,
                                            RealClock::shared(), center, options);
    // --data moves where the dock keeps its app data, such as the backup list the tests look for.
    if (!o.data.empty()) dock->setDefaultAppDataPath(o.data);
    return dock;
}

// Prints the progress and result notices of a backup or restore (or draws the bar).
class JobPrinter {
  public:
    // Subscribes both observers at construction and removes them in the destructor; the callbacks
    // capture `this`, so the printer has to exist before the job starts and must not outlive the
    // center.
    JobPrinter(NotificationCenter& center, bool bar)
        : center_(center), bar_(bar), start_(std::chrono::steady_clock::now()) {
        ids_.push_back(center.addObserver(kNotiProgress, [this](const Notification& n) {
            // Missing userInfo keys read as zero, so an early notice without byte counts still
            // prints.
            const double current = n.userInfo.value("Current", 0.0);
            const auto done = n.userInfo.value("BytesDone", std::uint64_t{0});
            const auto total = n.userInfo.value("BytesTotal", std::uint64_t{0});
            if (!bar_) {
                // `item_` counts results seen so far, so item_ + 1 is the 1-based number of the
                // item in progress.
                print(json{{"event", kNotiProgress},
                           {"item", item_ + 1},
                           {"items", n.userInfo.value("ItemsCount", 0)},
                           {"current", current},
                           {"bytesDone", done},
                           {"bytesTotal", total},
                           {"elapsed", elapsed()}});
                return;
            }
            // At least 1, so the item-based fraction never divides by zero.
            const int items = std::max(1, n.userInfo.value("ItemsCount", 1));
            // By bytes once the total is known; by items before.
            const double fraction =
                total ? static_cast<double>(done) / static_cast<double>(total)
                      : (item_ + current / 100.0) / items;
            // The carriage return redraws the bar on the same stderr line, and the item shown is
            // capped at the item count.
            std::fprintf(stderr, "\r%s item %d/%d ", velactl::progressBar(fraction, 40).c_str(),
                         std::min(item_ + 1, items), items);
        }));
        ids_.push_back(center.addObserver(kNotiResult, [this](const Notification& n) {
            // Each result moves `item_` on, so later progress belongs to the next item; the
            // newline ends the bar line so the result line starts fresh.
            ++item_;
            if (bar_) std::fputc('\n', stderr);
            print(json{{"event", kNotiResult},
                       {"item", n.userInfo.value("Item", "")},
                       {"processState", n.userInfo.value("ProcessState", 0)},
                       {"elapsed", elapsed()}});
        }));
    }
    double elapsed() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    ~JobPrinter() {
        for (auto id : ids_) center_.removeObserver(id);
    }

  private:
    NotificationCenter& center_;
    bool bar_;
    std::chrono::steady_clock::time_point start_;
    int item_ = 0;
    std::vector<NotificationCenter::ObserverId> ids_;
};

// The observer is added before runPhoneDock so the first reports are printed. The loop then polls
// every 50 ms until SIGINT or until `seconds` pass, where 0 or less means no limit.
int watch(PhoneDock& dock, NotificationCenter& center, double seconds) {
    auto id = center.addObserver(kDeviceUpdateMsg, [](const Notification& n) {
        print(json{{"event", kDeviceUpdateMsg},
                   {"LocationId", n.userInfo.value("LocationId", "")},
                   {"ConnectState", n.userInfo.value("ConnectState", 0)}});
    });
    if (!dock.runPhoneDock()) {
        print(json{{"error", "the bus cannot be watched"}});
        return 1;
    }
    // Catching Ctrl-C ends the loop instead of the process, so exitPhoneDock and the observer
    // removal still run.
    std::signal(SIGINT, [](int) { gInterrupted = 1; });
    const auto start = std::chrono::steady_clock::now();
    while (!gInterrupted && (seconds <= 0 || std::chrono::steady_clock::now() - start <
                                                 std::chrono::duration<double>(seconds)))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    dock.exitPhoneDock();
    center.removeObserver(id);
    return 0;
}

}  // namespace

int velactlDockCommand(const std::vector<std::string>& args) {
    Options o;
    if (!parse(args, o)) return dockUsage();
    NotificationCenter center;
    auto dock = makeDock(o, center);
    if (!dock) return 1;
    const std::string& command = o.rest[0];
    if (command == "watch") return watch(*dock, center, o.seconds);
    if (command == "partial") {
        // An optional location narrows the list; without one, a null JSON value is passed.
        json list = dock->partialBackupList(o.rest.size() > 1 ? json(o.rest[1]) : json());
        print(json{{"partial", list}});
        return 0;
    }
    // Every subcommand past this point needs a second word: a folder for remove-partial, a
    // location for the rest.
    if (o.rest.size() < 2) return dockUsage();
    if (command == "remove-partial") {
        const bool removed = dock->removePartialBackup(o.rest[1]);
        print(json{{"backup", o.rest[1]}, {"removed", removed}});
        return removed ? 0 : 1;
    }
    const std::string& loc = o.rest[1];
    if (command == "info") {
        json info = dock->getDeviceInfo(loc);
        print(json{{"LocationId", loc}, {"info", info}, {"MTPSerial", dock->isMTPSerialMode(loc)}});
        // Success is judged only by the info being a JSON object.
        return info.is_object() ? 0 : 1;
    }
    if (command == "battery") {
        std::int64_t level = 0, voltage = 0;
        if (!dock->batteryGetLevel(loc, level, voltage)) {
            print(json{{"LocationId", loc}, {"error", "no battery answer"}});
            return 1;
        }
        print(json{{"LocationId", loc}, {"batteryLevel", level}, {"voltage", voltage}});
        return 0;
    }
    if (command == "space") {
        // atoi turns a non-numeric index into 0, the internal storage. Because a free space of 0
        // gives status 1, a full storage also reads as failure.
        const int index = o.rest.size() > 2 ? std::atoi(o.rest[2].c_str()) : 0;
        const std::uint64_t free = dock->freeSpace(loc, index);
        print(json{{"LocationId", loc}, {"diskIndex", index}, {"freeSpace", free}});
        return free > 0 ? 0 : 1;
    }
    if (command == "offers") {
        json offers = dock->availableBackupTypeList(loc);
        print(json{
            {"LocationId", loc}, {"categories", offers}, {"zeroDevice", dock->isZeroDevice(loc)}});
        return offers.empty() ? 1 : 0;
    }
    if (command == "vela") {
        const bool ok = dock->changeToVelaMode(loc);
        print(json{{"LocationId", loc}, {"VELAResult", ok}});
        return ok ? 0 : 1;
    }
    if (command == "uncovered") {
        if (o.rest.size() < 3) return dockUsage();
        json items = json::array();
        for (size_t i = 2; i < o.rest.size(); ++i) items.push_back(o.rest[i]);
        json left = dock->uncoveredFolders(loc, items);
        print(json{{"LocationId", loc}, {"uncovered", left}});
        // A failed query comes back as something other than an array, which gives status 1.
        return left.is_array() ? 0 : 1;
    }
    if (command == "backup") {
        if (o.rest.size() < 4) return dockUsage();
        json items = json::array();
        for (size_t i = 3; i < o.rest.size(); ++i) items.push_back(o.rest[i]);
        // The printer is made before backupStart so its observers see every notice, and it lives
        // until the end of this block.
        JobPrinter printer(center, o.progress);
        const bool ok = dock->backupStart(loc, items, o.rest[2], false);
        // The file list is saved only with --data and only after a successful backup; 3 is passed
        // through unchanged.
        if (ok && !o.data.empty()) dock->saveBackupFileList(loc, 3, o.rest[2]);
        print(json{{"LocationId", loc}, {"backup", o.rest[2]}, {"completed", ok}});
        return ok ? 0 : 1;
    }
    if (command == "restore") {
        if (o.rest.size() < 3) return dockUsage();
        json nums = json::array();
        // Item numbers go through atoi, so a non-numeric word becomes 0.
        for (size_t i = 3; i < o.rest.size(); ++i) nums.push_back(std::atoi(o.rest[i].c_str()));
        // Without numbers, every type listed for the folder is used. If that list is also empty,
        // restoreStart is never called and the command reports completed false.
        if (nums.empty())
            for (const auto& t : dock->availableRestoreTypeList(loc, o.rest[2]))
                nums.push_back(t["num"]);
        JobPrinter printer(center, o.progress);
        const bool ok =
            !nums.empty() && dock->restoreStart(loc, o.rest[2], json{{"InternalItemsInfo", nums}});
        print(json{{"LocationId", loc}, {"restore", o.rest[2]}, {"completed", ok}});
        return ok ? 0 : 1;
    }
    return dockUsage();
}

}  // namespace brx
