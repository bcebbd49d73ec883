/*
 * Watches the USB bus on its own thread and tracks the phones whose vendor and product ids the
 * DockConfig or the emergency list name. Each phone is probed over its modem or MTP, and changes
 * of connect state are posted as kDeviceUpdateMsg notifications. Each phone's last state and next
 * probe time are kept in known_ between rescans. Public queries resolve a location id by scanning
 * the bus afresh, then hold that phone's own mutex while they talk to it. mutex_ guards the
 * settings, transfers_, arrivedImei_ and the per-phone lock map. A marker file registered for a
 * phone is armed when the phone leaves, and copied by MTP when it comes back connected.
 */
#include "phonedock/phone_dock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "common/at/at_device_info.h"
#include "common/at/at_vendor_info.h"
#include "common/settings/configuration.h"
#include "common/usb/location_id.h"
#include "platform/file_util.h"
#include "platform/log.h"

namespace brx::dock {

using nlohmann::json;

namespace {

constexpr const char* kBackupListName = "BackupList.json";
// How often the bus is looked at while waiting for a phone to leave for download mode.
constexpr double kLeavePoll = 0.05;

bool contains(const std::string& text, const char* what) {
    return text.find(what) != std::string::npos;
}

// "+PLATFORMVER:9" in an answer: "9".
std::string valueAfter(const std::string& answer, const std::string& prefix) {
    // Gives the text after `prefix` up to the line end, trimmed of spaces. For example,
    // "+PLATFORMVER: 9 \r\nOK" gives "9". It gives "" when the prefix is absent.
    const size_t at = answer.find(prefix);
    if (at == std::string::npos) return {};
    size_t start = at + prefix.size();
    size_t end = answer.find_first_of("\r\n", start);
    std::string value = answer.substr(start, end == std::string::npos ? end : end - start);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    while (!value.empty() && value.back() == ' ') value.pop_back();
    return value;
}

// Keeps a phone's access lock for the time of one operation.
using PhoneGuard = std::lock_guard<std::mutex>;

}  // namespace

PhoneDock::PhoneDock(UsbScanner scanner, DockConfig config, Clock& clock,
                     NotificationCenter& center, Options options, ChangeSourceFactory factory)
    : scanner_(std::move(scanner)),
      config_(std::move(config)),
      clock_(clock),
      center_(center),
      options_(options),
      factory_(std::move(factory)),
      finder_(mtp::makeMtpDeviceFinder(scanner_)) {
    // The repair ids from the config are the first emergency list; setEmergencyDevices can replace
    // them.
    emergency_ = config_.repairProductIds;
    // Without a factory, a simulated scanner watches its sysfs root folder for changes, and a real
    // one uses udev.
    if (!factory_) {
        const std::string root = scanner_.sysfsRoot();
        if (scanner_.isSimulated())
            factory_ = [root] { return makeFolderChangeSource(root); };
        else
            factory_ = [] { return makeUdevChangeSource(); };
    }
}

PhoneDock::~PhoneDock() {
    exitPhoneDock();
}

// The configuration is attempted only once. If the Info.plist is unusable, this returns null for
// the life of the process.
PhoneDock* PhoneDock::sharedInstance() {
    static std::once_flag once;
    static std::unique_ptr<PhoneDock> shared;
    std::call_once(once, [] {
        DockConfig config;
        std::string error;
        if (!DockConfig::fromInfoPlist(runningProgramInfoPlist(), config, error)) {
            logf("PhoneDock: no configuration: %s", error.c_str());
            return;
        }
        shared = std::make_unique<PhoneDock>(UsbScanner::fromEnvironment(), std::move(config),
                                             RealClock::shared());
    });
    return shared.get();
}

void PhoneDock::setDefaultAppDataPath(const std::string& path) {
    std::lock_guard lock(mutex_);
    appDataPath_ = path;
}

void PhoneDock::setEmergencyDevices(const std::vector<int>& productIds) {
    std::lock_guard lock(mutex_);
    emergency_ = productIds;
}

std::string PhoneDock::dataFolder() const {
    std::lock_guard lock(mutex_);
    // Empty when no app data path was set, which listFile passes on as an empty path.
    return appDataPath_.empty() ? std::string() : joinPath(appDataPath_, "PhoneDock");
}

BackupListFile PhoneDock::listFile() const {
    const std::string folder = dataFolder();
    return BackupListFile(folder.empty() ? std::string() : joinPath(folder, kBackupListName));
}

// ---- the watch ----

bool PhoneDock::runPhoneDock() {
    // A second call while the thread runs starts nothing and reports success.
    if (thread_.joinable()) return true;
    auto source = factory_();
    if (!source || source->fd() < 0) {
        logLine("PhoneDock: the bus cannot be watched");
        return false;
    }
    // The eventfd lets exitPhoneDock wake the poll at once instead of waiting out the timeout.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) return false;
    stop_ = false;
    // known_ is emptied so every phone present is probed and reported afresh on this run.
    known_.clear();
    {
        std::lock_guard lock(mutex_);
        arrivedImei_.clear();
    }
    logLine("PhoneDock: running");
    thread_ = std::thread(&PhoneDock::watchLoop, this, std::move(source));
    return true;
}

void PhoneDock::exitPhoneDock() {
    if (!thread_.joinable()) return;
    // stop_ is set before the wake-up write, so the loop sees it as soon as poll returns.
    stop_ = true;
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
    ::close(wakeFd_);
    wakeFd_ = -1;
    {
        // Whatever happens to the phones while we don't watch (a flash) counts as their absence.
        std::lock_guard lock(mutex_);
        // Arms every pending marker, because the phones may have been flashed while unwatched.
        for (auto& [loc, t] : transfers_) t.armed = true;
        arrivedImei_.clear();
    }
    logLine("PhoneDock: stopped");
}

void PhoneDock::watchLoop(std::unique_ptr<ChangeSource> source) {
    // The poll timeout is the shorter of the source's fallback and the reprobe interval. For
    // example, 2.0 s and 5.0 s give 2000 ms.
    const double wait = std::min(source->fallbackInterval(), options_.reprobeInterval);
    const int timeoutMs = static_cast<int>(wait * 1000);
    rescan(true);  // the phones already there
    while (!stop_) {
        struct pollfd fds[2] = {{source->fd(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        int r = ::poll(fds, 2, timeoutMs);
        if (stop_) break;
        if (r > 0 && (fds[0].revents & POLLIN)) source->drain();
        // Rescans after every wake-up, including timeouts, so phones that did not answer yet are
        // reprobed.
        rescan(true);
    }
}

std::vector<DockDevice> PhoneDock::scanDevices() const {
    std::vector<int> emergency;
    {
        std::lock_guard lock(mutex_);
        emergency = emergency_;
    }
    std::vector<DockDevice> list;
    for (const auto& usb : scanner_.devices()) {
        if (usb.vendorId != config_.vendorId) continue;
        const bool normal = std::count(config_.modemProductIds.begin(),
                                       config_.modemProductIds.end(), usb.productId) > 0;
        // A product id present in both lists makes the device a repair device.
        const bool repair = std::count(emergency.begin(), emergency.end(), usb.productId) > 0;
        if (!normal && !repair) continue;
        DockDevice d;
        d.usb = usb;
        d.repair = repair;
        d.callout = scanner_.calloutPath(usb);
        list.push_back(std::move(d));
    }
    // The MTP interfaces are looked for only when there is a phone of ours at all.
    if (!list.empty()) {
        std::string problem;
        // MTP entries are matched by location id and never attached to repair devices.
        for (auto& e : finder_->connectedDevices(problem))
            for (auto& d : list)
                if (!d.repair && e.locationId == d.usb.locationId) d.mtp = e;
    }
    // A phone in normal mode is usable once it shows its modem or its MTP interface.
    std::erase_if(list, [](const DockDevice& d) { return !d.repair && !d.callout && !d.mtp; });
    return list;
}

std::optional<DockDevice> PhoneDock::deviceAt(const std::string& locationId) const {
    auto loc = parseLocationId(locationId);
    if (!loc) return std::nullopt;
    for (auto& d : scanDevices())
        if (d.usb.locationId == *loc) return d;
    return std::nullopt;
}

void PhoneDock::rescan(bool reprobe) {
    auto now = scanDevices();
    // A phone counts as gone when its location disappears or shows another product id. A mode
    // change at the same port is therefore a departure.
    for (auto it = known_.begin(); it != known_.end();) {
        auto same = std::find_if(now.begin(), now.end(), [&](const DockDevice& d) {
            return d.usb.locationId == it->first &&
                   d.usb.productId == it->second.device.usb.productId;
        });
        if (same != now.end()) {
            ++it;
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            // A departure arms that phone's marker and forgets its IMEI.
            if (auto t = transfers_.find(it->first); t != transfers_.end()) t->second.armed = true;
            arrivedImei_.erase(it->first);
        }
        // A phone that never reached a nonzero state leaves without a report.
        if (it->second.state != 0) report(it->first, kStateDisconnected);
        it = known_.erase(it);
    }
    for (const auto& d : now) {
        if (stop_) return;
        // A new entry starts with state 0 and nextProbe 0, so it is probed in this same pass.
        auto [it, added] = known_.try_emplace(d.usb.locationId, Known{d, 0, 0});
        Known& k = it->second;
        if (!added) k.device = d;
        const bool settled = k.state == kStateConnected || k.state == kStateRepair;
        // Connected and repair are final until the phone leaves. Other known phones are reprobed
        // only when asked and once nextProbe has passed.
        if (settled || (!added && (!reprobe || clock_.now() < k.nextProbe))) continue;
        const int state = probe(d);
        k.nextProbe = clock_.now() + options_.reprobeInterval;
        // 0 means no answer yet and is retried later. An unchanged state is not reported again.
        if (state == 0 || state == k.state) continue;
        if (state == kStateRepair) {
            std::lock_guard lock(mutex_);
            if (auto t = transfers_.find(d.usb.locationId); t != transfers_.end())
                t->second.armed = true;
        }
        if (state == kStateConnected) {
            // The marker copy runs before the state is reported.
            transferMarker(d);
            cleanLeftoversOf(d);
        }
        k.state = state;
        report(d.usb.locationId, state);
    }
}

int PhoneDock::probe(const DockDevice& d) {
    // Repair devices are classed by product id alone, without touching the phone.
    if (d.repair) return kStateRepair;
    auto lock = phoneLock(d.usb.locationId);
    PhoneGuard guard(*lock);
    bool answered = false, locked = false;
    if (d.callout || d.mtpSerial()) {
        ModemLink modem(d, clock_, options_.answerTimeout);
        if (modem.open()) {
            auto atz = modem.ask("ATZ");
            // A reply to ATZ without "OK" leaves `answered` false for the modem path.
            if (atz && contains(*atz, "OK")) {
                answered = true;
                auto answer = modem.ask("AT+DEVCONINFO");
                auto properties = answer ? at::parseDeviceInfo(*answer) : std::nullopt;
                // It answers, but won't say who it is: locked.
                if (!properties || !properties->count("MN")) locked = true;
                std::string imei;
                if (properties)
                    if (auto it = properties->find("IMEI"); it != properties->end())
                        imei = it->second;
                // The IMEI from DEVCONINFO is recorded per location, or erased when absent.
                std::lock_guard lock(mutex_);
                if (imei.empty())
                    arrivedImei_.erase(d.usb.locationId);
                else
                    arrivedImei_[d.usb.locationId] = imei;
            }
        }
    }
    // MTP is tried only when the modem has not already shown the phone as locked.
    if (d.mtp && !locked) {
        MtpLink link(d, clock_);
        if (link.open()) {
            answered = true;
            std::vector<std::uint32_t> ids;
            // An open session without storages is taken as a locked phone.
            if (link.session().getStorageIds(ids) != mtp::kMtpOk || ids.empty()) locked = true;
        }
    }
    if (!answered) {
        // Neither path answered, so 0 is returned and the phone stays unreported.
        logf("PhoneDock: %s does not answer yet", d.usb.sysfsName.c_str());
        return 0;
    }
    return locked ? kStateLocked : kStateConnected;
}

void PhoneDock::report(std::uint32_t locationId, int state) {
    const std::string loc = formatLocationId(locationId);
    logf("PhoneDock: %s connect state %d", loc.c_str(), state);
    center_.post(kDeviceUpdateMsg, nullptr, json{{"LocationId", loc}, {"ConnectState", state}});
}

std::shared_ptr<std::mutex> PhoneDock::phoneLock(std::uint32_t locationId) {
    std::lock_guard lock(mutex_);
    // One mutex per location, created on first use and kept. The shared_ptr keeps it alive for a
    // holder even while the map changes.
    auto& m = phoneLocks_[locationId];
    if (!m) m = std::make_shared<std::mutex>();
    return m;
}

// ---- reading from the phone ----

std::optional<std::string> PhoneDock::modemAnswer(const DockDevice& d, const std::string& command) {
    if (d.repair) return std::nullopt;
    auto lock = phoneLock(d.usb.locationId);
    PhoneGuard guard(*lock);
    ModemLink modem(d, clock_, options_.answerTimeout);
    if (!modem.open()) return std::nullopt;
    return modem.ask(command);
}

json PhoneDock::getDeviceInfo(const std::string& locationId) {
    auto d = deviceAt(locationId);
    // JSON null stands for any failure: unknown location, repair device, no port, or no "MN".
    if (!d || d->repair) return nullptr;
    auto lock = phoneLock(d->usb.locationId);
    PhoneGuard guard(*lock);
    ModemLink modem(*d, clock_, options_.answerTimeout);
    if (!modem.open()) return nullptr;
    auto answer = modem.ask("AT+DEVCONINFO");
    auto properties = answer ? at::parseDeviceInfo(*answer) : std::nullopt;
    if (!properties || !properties->count("MN")) {
        logf("PhoneDock: %s gives no device information", locationId.c_str());
        return nullptr;
    }
    json info = json::object();
    // Only these keys are copied from the DEVCONINFO properties, and only those present.
    for (const char* key : {"MN", "PN", "IMEI", "VER", "HIDVER", "PRD"})
        if (auto it = properties->find(key); it != properties->end()) info[key] = it->second;
    info["LocationId"] = formatLocationId(d->usb.locationId);
    // The platform version is asked on the same open link and is added only when non-empty.
    if (auto platform = modem.ask("AT+PLATFORMVER?")) {
        const std::string version = valueAfter(*platform, "+PLATFORMVER:");
        if (!version.empty()) info["PLATFORMVERSION"] = version;
    }
    return info;
}

std::string PhoneDock::readPlatformVersion(const std::string& locationId) {
    auto d = deviceAt(locationId);
    if (!d) return {};
    auto answer = modemAnswer(*d, "AT+PLATFORMVER?");
    return answer ? valueAfter(*answer, "+PLATFORMVER:") : std::string();
}

bool PhoneDock::isMTPSerialMode(const std::string& locationId) {
    auto d = deviceAt(locationId);
    return d && d->mtpSerial();
}

bool PhoneDock::batteryGetLevel(const std::string& locationId, std::int64_t& batteryLevel,
                                std::int64_t& voltage) {
    auto d = deviceAt(locationId);
    if (!d) return false;
    auto answer = modemAnswer(*d, "AT+BATGETLEVEL?");
    int level = 0, volt = 0;
    // On failure, batteryLevel and voltage are left as they were.
    if (!answer || !at::batteryInfo(*answer, level, volt)) {
        logf("PhoneDock: no battery answer from %s", locationId.c_str());
        return false;
    }
    batteryLevel = level;
    voltage = volt;
    return true;
}

std::uint64_t PhoneDock::freeSpace(const std::string& locationId, int diskIndex) {
    auto d = deviceAt(locationId);
    // 0 stands for every failure, which makes it indistinguishable from a full storage.
    if (!d || !d->mtp || diskIndex < 0) return 0;
    auto lock = phoneLock(d->usb.locationId);
    PhoneGuard guard(*lock);
    MtpLink link(*d, clock_);
    std::vector<std::pair<std::uint32_t, mtp::MtpStorageInfo>> storages;
    if (!link.open() || !link.storages(storages)) return 0;
    if (static_cast<size_t>(diskIndex) >= storages.size()) return 0;
    return storages[static_cast<size_t>(diskIndex)].second.freeSpaceBytes;
}

// ---- download mode and the marker ----

bool PhoneDock::changeToVelaMode(const std::string& locationId) {
    auto d = deviceAt(locationId);
    if (!d || d->repair) return false;
    {
        auto lock = phoneLock(d->usb.locationId);
        PhoneGuard guard(*lock);
        ModemLink modem(*d, clock_, options_.answerTimeout);
        if (!modem.open()) return false;
        auto atz = modem.ask("ATZ");
        if (!atz || !contains(*atz, "OK")) {
            logf("PhoneDock: %s does not answer before the mode change", locationId.c_str());
            return false;
        }
        // A phone that switches leaves without a word; one that answers stays where it is.
        auto answer = modem.ask("AT+VELA?");
        // Only an explicit OK or ERROR counts as a refusal. No answer is taken as the phone
        // switching.
        if (answer && (contains(*answer, "OK") || contains(*answer, "ERROR"))) {
            logf("PhoneDock: %s refused download mode", locationId.c_str());
            return false;
        }
    }
    const double deadline = clock_.now() + options_.modeChangeWait;
    while (clock_.now() < deadline) {
        auto now = deviceAt(locationId);
        // Leaving the bus, or coming back with another product id, counts as the switch.
        if (!now || now->usb.productId != d->usb.productId) {
            logf("PhoneDock: %s is switching to download mode", locationId.c_str());
            return true;
        }
        clock_.sleepFor(kLeavePoll);
    }
    logf("PhoneDock: %s stayed in normal mode", locationId.c_str());
    return false;
}

bool PhoneDock::logFileTransferToDeviceAfterSuccess(const std::string& locationId,
                                                    const std::string& path) {
    auto loc = parseLocationId(locationId);
    if (!loc || !fileExists(path) || isDirectory(path)) return false;
    std::lock_guard lock(mutex_);
    // Replaces any earlier marker for this location. It stays unarmed until the phone is seen to
    // leave, so a phone still present won't get it at once.
    transfers_[*loc] = PendingTransfer{path, false};
    logf("PhoneDock: %s gets %s once it is back", locationId.c_str(), path.c_str());
    return true;
}

void PhoneDock::transferMarker(const DockDevice& d) {
    PendingTransfer transfer;
    {
        std::lock_guard lock(mutex_);
        auto it = transfers_.find(d.usb.locationId);
        // Only an armed marker is copied, so a phone that never left keeps waiting.
        if (it == transfers_.end() || !it->second.armed) return;
        transfer = it->second;
    }
    bool copied = false;
    {
        auto lock = phoneLock(d.usb.locationId);
        PhoneGuard guard(*lock);
        MtpLink link(d, clock_);
        if (link.open()) {
            auto storage = link.internalStorage();
            auto folder = storage ? link.makeFolder(*storage, config_.markerFolder) : std::nullopt;
            // The file keeps its local name inside the marker folder on the first storage.
            copied = folder && link.writeFile(*storage, *folder, lastPathComponent(transfer.path),
                                              transfer.path);
        }
    }
    logf("PhoneDock: marker %s %s", transfer.path.c_str(),
         copied ? "copied to the phone" : "not copied (the phone refused it)");
    // A failed copy stays armed and is tried again on the phone's next change to connected.
    if (!copied) return;
    std::lock_guard lock(mutex_);
    // The entry is erased only if no newer marker was logged while the copy ran.
    if (auto it = transfers_.find(d.usb.locationId);
        it != transfers_.end() && it->second.path == transfer.path)
        transfers_.erase(it);
}

}  // namespace brx::dock
