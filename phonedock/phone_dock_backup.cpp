// Backup and restore of the phone's data, the backup list and the category offers.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>

#include "common/usb/location_id.h"
#include "phonedock/phone_dock.h"
#include "platform/file_util.h"
#include "platform/log.h"

namespace brx::dock {

using nlohmann::json;

namespace {

std::string isoNow(Clock& clock) {
    const std::time_t t = static_cast<std::time_t>(std::floor(clock.now()));
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

double percent(std::uint64_t done, std::uint64_t total, size_t filesDone, size_t files) {
    // Below 100 until the item is over: a notice of exactly 100 means "item finished".
    double p = total ? 100.0 * static_cast<double>(done) / static_cast<double>(total)
                     : 100.0 * static_cast<double>(filesDone) / static_cast<double>(files);
    return std::min(p, 99.0);
}

struct JobEnd {
    PhoneDock* dock;
    std::function<void()> end;
    ~JobEnd() { end(); }
};

}  // namespace

std::shared_ptr<std::atomic<bool>> PhoneDock::beginJob(std::uint32_t locationId) {
    std::lock_guard lock(mutex_);
    auto& job = jobs_[locationId];
    if (job) return nullptr;  // one backup or restore per phone at a time
    job = std::make_shared<std::atomic<bool>>(false);
    return job;
}

void PhoneDock::endJob(std::uint32_t locationId) {
    std::lock_guard lock(mutex_);
    jobs_.erase(locationId);
}

void PhoneDock::cancelBackupRestore(const std::string& locationId) {
    auto loc = parseLocationId(locationId);
    if (!loc) return;
    std::lock_guard lock(mutex_);
    if (auto it = jobs_.find(*loc); it != jobs_.end() && it->second) {
        *it->second = true;
        logf("PhoneDock: cancelling the backup or restore of %s", locationId.c_str());
    }
}

void PhoneDock::progress(int itemsCount, double current) {
    center_.post(kNotiProgress, nullptr,
                 json{{"ItemsCount", itemsCount}, {"Current", current}, {"Max", 100.0}});
}

void PhoneDock::result(int state, const std::string& item) {
    center_.post(kNotiResult, nullptr, json{{"ProcessState", state}, {"Item", item}});
}

bool PhoneDock::backupStart(const std::string& locationId, const json& contents,
                            const std::string& targetPath, bool encrypt) {
    auto loc = parseLocationId(locationId);
    const auto categories = categoriesOfRequest(contents);
    if (!loc || categories.empty() || targetPath.empty()) {
        logf("PhoneDock: backup of %s: nothing to do", locationId.c_str());
        return false;
    }
    if (encrypt)
        logLine("PhoneDock: encrypted backups are not made; the files are copied as they are");
    // An earlier backup is never overwritten: the folder must be new or empty.
    if (fileExists(targetPath) &&
        (!isDirectory(targetPath) || !sortedFolderEntries(targetPath).empty())) {
        logf("PhoneDock: backup folder %s is not empty; it is left alone", targetPath.c_str());
        result(kItemFailed, "");
        return false;
    }
    auto cancel = beginJob(*loc);
    if (!cancel) return false;
    JobEnd end{this, [this, loc] { endJob(*loc); }};
    if (!makeDirectories(targetPath)) {
        logf("PhoneDock: backup folder %s cannot be made", targetPath.c_str());
        result(kItemFailed, "");
        return false;
    }
    const int count = static_cast<int>(categories.size());
    progress(count, 0.0);

    BackupManifest manifest;
    manifest.created = isoNow(clock_);
    manifest.locationId = formatLocationId(*loc);
    if (json info = getDeviceInfo(locationId); info.is_object()) {
        manifest.model = info.value("MN", "");
        manifest.imei = info.value("IMEI", "");
        manifest.version = info.value("VER", "");
    }
    auto d = deviceAt(locationId);
    if (!d || !d->mtp || d->repair) {
        logf("PhoneDock: backup of %s: no MTP phone there", locationId.c_str());
        result(kItemFailed, "");
        return false;
    }
    auto lock = phoneLock(*loc);
    std::lock_guard guard(*lock);
    MtpLink link(*d, clock_);
    auto storage = link.open() ? link.internalStorage() : std::nullopt;
    if (!storage || !writeManifest(targetPath, manifest)) {
        logf("PhoneDock: backup of %s: the phone's storage can't be read", locationId.c_str());
        result(kItemFailed, "");
        return false;
    }

    bool complete = true;
    for (const BackupCategory* c : categories) {
        BackupItem item;
        item.num = c->num;
        item.name = c->name;
        if (*cancel) {
            result(kItemCancelled, c->name);
            complete = false;
            break;
        }
        std::vector<PhoneFile> files;
        auto folder = link.findFolder(*storage, c->folder);
        // A folder the phone does not have is an empty item; one it could not be asked about is a
        // failure.
        bool failed = folder ? !link.listFiles(*storage, *folder, files) : link.lost();
        bool cancelled = false;
        std::uint64_t total = 0, done = 0;
        for (const auto& f : files) total += f.size;
        for (size_t i = 0; i < files.size() && !failed; ++i) {
            if (*cancel) {
                cancelled = true;
                break;
            }
            const std::string relative = std::string(c->name) + "/" + files[i].relativePath;
            const std::string local = joinPath(targetPath, relative);
            if (!makeDirectories(parentPath(local)) || !link.readFile(files[i].handle, local)) {
                logf("PhoneDock: backup of %s failed at %s", locationId.c_str(), relative.c_str());
                failed = true;
                break;
            }
            item.files.push_back({files[i].relativePath, files[i].size});
            done += files[i].size;
            // What was copied is recorded at once: a stop keeps it usable.
            BackupManifest partial = manifest;
            partial.items.push_back(item);
            writeManifest(targetPath, partial);
            progress(count, percent(done, total, i + 1, files.size()));
        }
        item.complete = !failed && !cancelled;
        manifest.items.push_back(item);
        if (!writeManifest(targetPath, manifest)) failed = true;
        if (failed || cancelled) {
            result(failed ? kItemFailed : kItemCancelled, c->name);
            complete = false;
            break;
        }
        progress(count, 100.0);
        result(files.empty() ? kItemCompletedEmpty : kItemCompleted, c->name);
    }
    logf("PhoneDock: backup of %s into %s %s", locationId.c_str(), targetPath.c_str(),
         complete ? "completed" : "ended early");
    return complete;
}

json PhoneDock::availableRestoreTypeList(const std::string& locationId,
                                         const std::string& backupPath) {
    json list = json::array();
    auto manifest = readManifest(backupPath);
    if (!manifest) {
        logf("PhoneDock: %s is not a backup folder", backupPath.c_str());
        return list;
    }
    for (const auto& item : manifest->items) {
        std::uint64_t size = 0;
        size_t count = 0;
        for (const auto& f : item.files)
            if (isRestorableFile(backupPath, item.name + "/" + f.path)) {
                ++count;
                size += f.size;
            }
        if (count == 0) continue;
        list.push_back({{"num", item.num}, {"name", item.name}, {"count", count}, {"size", size}});
    }
    return list;
}

bool PhoneDock::restoreStart(const std::string& locationId, const std::string& sourcePath,
                             const json& data) {
    auto loc = parseLocationId(locationId);
    std::vector<int> wanted;
    if (data.is_object() && data.contains("InternalItemsInfo") &&
        data["InternalItemsInfo"].is_array())
        for (const auto& n : data["InternalItemsInfo"])
            if (n.is_number_integer()) wanted.push_back(n.get<int>());
    auto manifest = readManifest(sourcePath);
    if (!loc || !manifest || wanted.empty()) {
        logf("PhoneDock: restore of %s from %s: nothing to do", locationId.c_str(),
             sourcePath.c_str());
        return false;
    }
    std::vector<const BackupItem*> items;
    for (const auto& item : manifest->items)
        if (std::count(wanted.begin(), wanted.end(), item.num)) items.push_back(&item);
    if (items.empty()) return false;
    auto cancel = beginJob(*loc);
    if (!cancel) return false;
    JobEnd end{this, [this, loc] { endJob(*loc); }};
    const int count = static_cast<int>(items.size());
    progress(count, 0.0);
    auto d = deviceAt(locationId);
    if (!d || !d->mtp || d->repair) {
        result(kItemFailed, "");
        return false;
    }
    auto lock = phoneLock(*loc);
    std::lock_guard guard(*lock);
    MtpLink link(*d, clock_);
    auto storage = link.open() ? link.internalStorage() : std::nullopt;
    if (!storage) {
        logf("PhoneDock: restore of %s: the phone's storage can't be written", locationId.c_str());
        result(kItemFailed, "");
        return false;
    }
    bool complete = true;
    for (const BackupItem* item : items) {
        const BackupCategory* c = categoryByNum(item->num);
        if (*cancel) {
            result(kItemCancelled, item->name);
            complete = false;
            break;
        }
        std::map<std::string, std::uint32_t> folders;  // phone folder -> handle
        bool failed = false, cancelled = false;
        std::uint64_t total = 0, done = 0;
        for (const auto& f : item->files) total += f.size;
        for (size_t i = 0; i < item->files.size(); ++i) {
            if (*cancel) {
                cancelled = true;
                break;
            }
            const auto& f = item->files[i];
            const std::string relative = item->name + "/" + f.path;
            // Only what lies inside the given folder is read.
            if (!isRestorableFile(sourcePath, relative)) {
                logf("PhoneDock: restore skips %s (not a file of the backup folder)",
                     relative.c_str());
                continue;
            }
            const std::string sub = parentPath(f.path);
            const std::string phoneFolder = sub.empty() || sub == "."
                                                ? std::string(c->folder)
                                                : std::string(c->folder) + "/" + sub;
            auto it = folders.find(phoneFolder);
            if (it == folders.end()) {
                auto handle = link.makeFolder(*storage, phoneFolder);
                if (!handle) {
                    failed = true;
                    break;
                }
                it = folders.emplace(phoneFolder, *handle).first;
            }
            if (!link.writeFile(*storage, it->second, lastPathComponent(f.path),
                                joinPath(sourcePath, relative))) {
                logf("PhoneDock: restore of %s failed at %s", locationId.c_str(), relative.c_str());
                failed = true;
                break;
            }
            done += f.size;
            progress(count, percent(done, total, i + 1, item->files.size()));
        }
        if (failed || cancelled) {
            result(failed ? kItemFailed : kItemCancelled, item->name);
            complete = false;
            break;
        }
        progress(count, 100.0);
        result(kItemCompleted, item->name);
    }
    logf("PhoneDock: restore of %s from %s %s", locationId.c_str(), sourcePath.c_str(),
         complete ? "completed" : "ended early");
    return complete;
}

// ---- the backup list ----

bool PhoneDock::saveBackupFileList(const std::string& locationId, int backupType,
                                   const std::string& backupSourcePath) {
    BackupListFile file = listFile();
    if (file.path().empty()) {
        logLine("PhoneDock: no data folder for the backup list");
        return false;
    }
    json entry = {{"BackupPath", backupSourcePath},
                  {"BackupDate", isoNow(clock_)},
                  {"BackupType", backupType},
                  {"LocationId", locationId}};
    if (auto manifest = readManifest(backupSourcePath)) {
        entry["MN"] = manifest->model;
        entry["IMEI"] = manifest->imei;
    }
    json list = json::array();
    for (const auto& e : file.read())
        if (e.value("BackupPath", "") != backupSourcePath) list.push_back(e);
    list.push_back(entry);
    return file.write(list);
}

json PhoneDock::backupFileList(const json& locationId) {
    json all = listFile().read();
    if (!locationId.is_string()) return all;
    const std::string loc = locationId.get<std::string>();
    // The phone at the location is known by its identity when it tells it (a phone keeps its
    // IMEI through a repair), else by the location.
    json info = getDeviceInfo(loc);
    const std::string imei = info.is_object() ? info.value("IMEI", "") : std::string();
    json out = json::array();
    for (const auto& e : all) {
        const std::string entryImei = e.value("IMEI", "");
        const bool match = !imei.empty() && !entryImei.empty() ? entryImei == imei
                                                               : e.value("LocationId", "") == loc;
        if (match) out.push_back(e);
    }
    return out;
}

bool PhoneDock::saveBackupList(const json& list) {
    BackupListFile file = listFile();
    if (file.path().empty()) return false;
    return file.write(list);
}

// ---- category offers ----

json PhoneDock::availableBackupTypeList(const std::string& locationId) {
    bool read = false;
    return categoryOffers(locationId, read);
}

json PhoneDock::categoryOffers(const std::string& locationId, bool& read) {
    json list = json::array();
    read = false;
    auto d = deviceAt(locationId);
    if (!d || !d->mtp || d->repair) return list;
    auto lock = phoneLock(d->usb.locationId);
    std::lock_guard guard(*lock);
    MtpLink link(*d, clock_);
    auto storage = link.open() ? link.internalStorage() : std::nullopt;
    if (!storage) return list;
    for (const auto& c : backupCategories()) {
        auto folder = link.findFolder(*storage, c.folder);
        if (!folder) continue;
        std::vector<PhoneFile> files;
        if (!link.listFiles(*storage, *folder, files)) continue;
        std::uint64_t size = 0;
        for (const auto& f : files) size += f.size;
        list.push_back({{"num", c.num},
                        {"name", c.name},
                        {"type", c.group},
                        {"count", files.size()},
                        {"size", size}});
    }
    read = !link.lost();
    return list;
}

bool PhoneDock::isZeroDevice(const std::string& locationId) {
    // A phone that can't be read is not called empty.
    bool read = false;
    json offers = categoryOffers(locationId, read);
    if (!read) return false;
    for (const auto& entry : offers)
        if (entry.value("count", 0) > 0) return false;
    return true;
}

bool PhoneDock::checkSupportJotter3(const std::string& locationId) {
    for (const auto& entry : availableBackupTypeList(locationId))
        if (entry.value("name", "") == "memo") return true;
    return false;
}

}  // namespace brx::dock
