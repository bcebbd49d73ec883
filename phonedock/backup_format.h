#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace brx::dock {

// One category of the phone's data that a backup can copy: its number in the backup and restore
// lists, its content name, the group of the backup screen it belongs to, and its folder on the
// phone's internal storage.
struct BackupCategory {
    int num;
    const char* name;    // "phonebook"
    const char* group;   // "PIMSContents", "BNRContents" or "AsyncContents"
    const char* folder;  // "PhoneData/Contacts"
};

const std::vector<BackupCategory>& backupCategories();
const BackupCategory* categoryByNum(int num);
const BackupCategory* categoryByName(const std::string& name);
// The categories a backup request names: an array whose entries are content names, numbers, or
// dictionaries with "num", "name" or "id". Unknown entries are skipped; each category once, in
// the order given.
std::vector<const BackupCategory*> categoriesOfRequest(const nlohmann::json& items);

// ProcessState values of "ZDLumoNotiResult".
inline constexpr int kItemCompleted = 5;       // the item was copied
inline constexpr int kItemFailed = 6;          // the phone or the disk failed
inline constexpr int kItemCancelled = 7;       // stopped; what was copied stays
inline constexpr int kItemCompletedEmpty = 8;  // the item holds nothing on the phone

// The manifest of a backup folder, "BackupInfo.json" (docs/phonedock.md).
struct BackupItem {
    int num = 0;
    std::string name;
    bool complete = false;
    struct File {
        std::string path;  // below the item's folder
        std::uint64_t size = 0;
    };
    std::vector<File> files;
};

struct BackupManifest {
    std::string created;
    std::string locationId, model, imei, version;
    std::vector<BackupItem> items;

    nlohmann::json toJson() const;
    // None when the text is not a manifest; items or files with unsafe names are dropped.
    static std::optional<BackupManifest> fromJson(const nlohmann::json& j);
};

inline constexpr const char* kManifestName = "BackupInfo.json";

bool writeManifest(const std::string& folder, const BackupManifest& manifest);
std::optional<BackupManifest> readManifest(const std::string& folder);

// A file of a backup folder that may be read for a restore: a regular file (not a link) that lies
// inside the folder. `relative` must already be a safe relative path.
bool isRestorableFile(const std::string& folder, const std::string& relative);

// The list of recorded backups, kept in a JSON file that is replaced atomically.
class BackupListFile {
  public:
    explicit BackupListFile(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }
    // The entries; an empty list when the file is missing or unreadable (logged).
    nlohmann::json read() const;
    // Replaces the list; only dictionaries with a "BackupPath" text are kept. False when the file
    // could not be written (the earlier list is then still there).
    bool write(const nlohmann::json& entries) const;

  private:
    std::string path_;
};

}  // namespace brx::dock
