/*
 * Maps backup requests to a fixed table of categories, and reads and writes a backup folder's
 * manifest and the list of recorded backups. Request entries and manifest items both resolve
 * through that table, so item names and folders never come from the input. fromJson accepts format
 * 1 or 2 and drops unknown items and entries with unsafe paths. toJson writes "local" only when it
 * differs from "path", and fromJson falls back to the path when it is absent, so the two
 * round-trip. readManifest and isRestorableFile refuse symbolic links, and BackupListFile keeps
 * only entries that have a text "BackupPath", both when reading and when writing.
 */
#include "phonedock/backup_format.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "platform/file_util.h"
#include "platform/log.h"

namespace brx::dock {

using nlohmann::json;

const std::vector<BackupCategory>& backupCategories() {
    // The table is built once on the first call and lives for the whole program, so the pointers
    // handed out by the lookups stay valid and can be compared by identity.
    static const std::vector<BackupCategory> table = {
        {1, "phonebook", "PIMSContents", "PhoneData/Contacts"},
        {2, "calendar", "PIMSContents", "PhoneData/Calendar"},
        {3, "message", "PIMSContents", "PhoneData/Messages"},
        {4, "memo", "PIMSContents", "PhoneData/Memo"},
        {5, "calllog", "PIMSContents", "PhoneData/CallLog"},
        {6, "alarm", "PIMSContents", "PhoneData/Alarm"},
        {7, "photo", "BNRContents", "DCIM/Camera"},
        {8, "music", "BNRContents", "Music"},
        {9, "video", "BNRContents", "Movies"},
        {10, "documents", "BNRContents", "Documents"},
        {11, "ringtone", "BNRContents", "Ringtones"},
        {12, "wallpaper", "AsyncContents", "Pictures/Wallpaper"},
        {13, "lockscreen", "AsyncContents", "Pictures/LockScreen"},
        {14, "wifi", "AsyncContents", "PhoneData/WiFi"},
        {15, "settings", "AsyncContents", "PhoneData/Settings"},
    };
    return table;
}

const BackupCategory* categoryByNum(int num) {
    // A linear search that returns the first match, or null for a number outside 1–15.
    for (const auto& c : backupCategories())
        if (c.num == num) return &c;
    return nullptr;
}

const BackupCategory* categoryByName(const std::string& name) {
    for (const auto& c : backupCategories())
        if (name == c.name) return &c;
    return nullptr;
}

std::vector<const BackupCategory*> categoriesOfRequest(const json& items) {
    std::vector<const BackupCategory*> out;
    if (!items.is_array()) return out;
    for (const auto& item : items) {
        const BackupCategory* c = nullptr;
        // The entry itself is the key, so bare numbers and names work. For a dictionary, the first
        // of "num", "name" and "id" that is present wins, so {"name":"photo","num":3} means
        // message. A dictionary with none of them is logged and skipped.
        json key = item;
        if (item.is_object()) {
            for (const char* k : {"num", "name", "id"})
                if (item.contains(k)) {
                    key = item[k];
                    break;
                }
        }
        // Only integer JSON numbers count; 7.0 is unknown. A "num" whose value is text is looked
        // up by name.
        if (key.is_number_integer()) c = categoryByNum(key.get<int>());
        if (key.is_string()) c = categoryByName(key.get<std::string>());
        if (!c) {
            logf("PhoneDock: unknown backup item %s", item.dump().c_str());
            continue;
        }
        // Pointer identity drops repeats and keeps first-seen order: [7,"photo",3] gives photo,
        // then message.
        if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    }
    return out;
}

bool isPhoneRelativePath(const std::string& path) {
    if (path.empty() || path.front() == '/') return false;
    size_t start = 0;
    // The `<=` test also checks the part after a trailing slash. "DCIM/a.jpg" passes, but "DCIM/"
    // and "a//b" fail on their empty part. After the last part, start passes the end and the loop
    // stops.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        // A std::string can hold a NUL byte, which would cut the path short once it is passed to C
        // calls.
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos)
            return false;
        start = end + 1;
    }
    return true;
}

json BackupManifest::toJson() const {
    json items_ = json::array();
    for (const auto& item : items) {
        json files = json::array();
        for (const auto& f : item.files) {
            json jf = {{"path", f.path}, {"size", f.size}};
            // "local" is written only when it differs from the path; fromJson fills it back in
            // from "path".
            if (f.local != f.path) jf["local"] = f.local;
            if (!f.sha256.empty()) jf["sha256"] = f.sha256;
            files.push_back(jf);
        }
        json folders = json::array();
        for (const auto& d : item.folders) {
            json jd = {{"path", d.path}};
            if (d.local != d.path) jd["local"] = d.local;
            folders.push_back(jd);
        }
        items_.push_back({{"num", item.num},
                          {"name", item.name},
                          {"complete", item.complete},
                          {"state", item.state},
                          {"folders", folders},
                          {"files", files}});
    }
    // On disk, locationId, model, imei and version are named "LocationId", "MN", "IMEI" and "VER".
    json j = {{"format", format},   {"created", created}, {"LocationId", locationId},
              {"MN", model},        {"IMEI", imei},       {"VER", version},
              {"items", items_}};
    // An empty state writes no key, and a missing key reads back as empty.
    if (!state.empty()) j["state"] = state;
    return j;
}

std::optional<BackupManifest> BackupManifest::fromJson(const json& j) {
    // A missing or non-integer format, or a value that is not an object, counts as 0 and is
    // rejected like any format other than 1 or 2.
    const int format = j.is_object() && j.contains("format") && j["format"].is_number_integer()
                           ? j["format"].get<int>()
                           : 0;
    if ((format != 1 && format != 2) || !j.contains("items") || !j["items"].is_array())
        return std::nullopt;
    BackupManifest m;
    m.format = format;
    // Missing or non-text values read as empty strings instead of failing the whole manifest.
    auto text = [&](const json& o, const char* key) {
        auto it = o.find(key);
        return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    m.state = text(j, "state");
    m.created = text(j, "created");
    m.locationId = text(j, "LocationId");
    m.model = text(j, "MN");
    m.imei = text(j, "IMEI");
    m.version = text(j, "VER");
    // The phone path goes back to the phone; the local one is read here. Both must stay inside
    // their folders.
    auto paths = [&](const json& entry, std::string& path, std::string& local) {
        if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string())
            return false;
        path = entry["path"].get<std::string>();
        // When "local" is absent, the local path is the phone's path.
        local = entry.contains("local") ? text(entry, "local") : path;
        // A failing file or folder is logged and dropped alone; the rest of its item is kept.
        if (!isPhoneRelativePath(path) || !isSafeRelativePath(local)) {
            logf("PhoneDock: unsafe path in backup manifest: %s", entry.dump().c_str());
            return false;
        }
        return true;
    };
    for (const auto& ji : j["items"]) {
        // Entries without an integer "num", or with a number not in the table, are skipped without
        // a log.
        if (!ji.is_object() || !ji.contains("num") || !ji["num"].is_number_integer()) continue;
        const BackupCategory* c = categoryByNum(ji["num"].get<int>());
        // The item's folder name is ours, never taken from the file.
        if (!c) continue;
        BackupItem item;
        item.num = c->num;
        item.name = c->name;
        item.complete = ji.value("complete", false);
        // An item with no integer state gets 0, as in format 1.
        item.state = ji.contains("state") && ji["state"].is_number_integer()
                         ? ji["state"].get<int>()
                         : 0;
        if (ji.contains("files") && ji["files"].is_array()) {
            for (const auto& jf : ji["files"]) {
                BackupItem::File f;
                if (!paths(jf, f.path, f.local)) continue;
                // Only a non-negative integer is taken as the size; a negative or fractional value
                // reads as 0.
                f.size = jf.contains("size") && jf["size"].is_number_unsigned()
                             ? jf["size"].get<std::uint64_t>()
                             : 0;
                f.sha256 = text(jf, "sha256");
                item.files.push_back(std::move(f));
            }
        }
        if (ji.contains("folders") && ji["folders"].is_array()) {
            for (const auto& jd : ji["folders"]) {
                BackupItem::Folder d;
                if (paths(jd, d.path, d.local)) item.folders.push_back(std::move(d));
            }
        }
        // The item is kept even when all of its files were dropped.
        m.items.push_back(std::move(item));
    }
    return m;
}

bool writeManifest(const std::string& folder, const BackupManifest& manifest) {
    const std::string path = joinPath(folder, kManifestName);
    // The JSON is indented by two spaces. If chmod fails the result is false, although the new
    // manifest is already in place.
    if (!writeFileAtomically(path, toBytes(manifest.toJson().dump(2)))) return false;
    return ::chmod(path.c_str(), 0600) == 0;
}

std::optional<BackupManifest> readManifest(const std::string& folder) {
    const std::string path = joinPath(folder, kManifestName);
    struct stat st {};
    // lstat rather than stat, so a link or a folder named like the manifest is refused.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto bytes = readFile(path);
    if (!bytes) return std::nullopt;
    // Parsing with exceptions off turns malformed text into a discarded value, which becomes
    // nullopt instead of a throw.
    json j = json::parse(toString(*bytes), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return BackupManifest::fromJson(j);
}

bool isRestorableFile(const std::string& folder, const std::string& relative) {
    if (!isSafeRelativePath(relative)) return false;
    const std::string path = joinPath(folder, relative);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // No folder on the way may be a link that leads elsewhere.
    char base[PATH_MAX], real[PATH_MAX];
    // realpath resolves every link on the way; both the folder and the file must exist.
    if (!::realpath(folder.c_str(), base) || !::realpath(path.c_str(), real)) return false;
    // The trailing "/" keeps "/b/backup2/x" from counting as inside "/b/backup".
    const std::string b = std::string(base) + "/";
    return std::string(real).compare(0, b.size(), b) == 0;
}

json BackupListFile::read() const {
    auto bytes = readFile(path_);
    // A missing file gives an empty list without a log; only unparsable content is logged.
    if (!bytes) return json::array();
    json j = json::parse(toString(*bytes), nullptr, false);
    if (j.is_discarded() || !j.is_array()) {
        logf("PhoneDock: backup list %s is unreadable", path_.c_str());
        return json::array();
    }
    json out = json::array();
    for (const auto& e : j)
        if (e.is_object() && e.contains("BackupPath") && e["BackupPath"].is_string())
            out.push_back(e);
    return out;
}

bool BackupListFile::write(const json& entries) const {
    json out = json::array();
    if (entries.is_array())
        for (const auto& e : entries)
            if (e.is_object() && e.contains("BackupPath") && e["BackupPath"].is_string())
                out.push_back(e);
    // The parent folder is created first; if that fails, nothing is written and the old list
    // stays.
    if (!makeDirectories(parentPath(path_))) return false;
    return writeFileAtomically(path_, toBytes(out.dump(2)));
}

}  // namespace brx::dock
