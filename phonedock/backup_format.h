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

// The manifest of a backup folder, "BackupInfo.json" (docs/phonedock.md). Format 2 records each
// file's phone path, its local path, size and SHA-256, the item's folders (empty ones too), each
// item's state and the backup's state; format 1 (paths and sizes) is still read.
inline constexpr int kManifestFormat = 2;
inline constexpr const char* kBackupInProgress = "in-progress";  // being written, or left by a kill
inline constexpr const char* kBackupComplete = "complete";       // every item copied and verified
inline constexpr const char* kBackupIncomplete = "incomplete";   // ended early; what is there checks

struct BackupItem {
    int num = 0;
    std::string name;
    bool complete = false;
    int state = 0;  // its ProcessState (5, 6, 7, 8); 0 in format 1
    struct File {
        std::string path;    // on the phone, below the category's folder
        std::string local;   // below the item's folder here (the phone's path when it fits)
        std::uint64_t size = 0;
        std::string sha256;  // lowercase hex; empty in format 1
    };
    std::vector<File> files;
    struct Folder {
        std::string path;   // on the phone, below the category's folder
        std::string local;  // below the item's folder here
    };
    std::vector<Folder> folders;  // every folder below the category's, empty ones too
};

struct BackupManifest {
    int format = kManifestFormat;
    std::string state;  // kBackup...; empty in format 1 (a finished backup)
    std::string created;
    std::string locationId, model, imei, version;
    std::vector<BackupItem> items;

    bool inProgress() const { return state == kBackupInProgress; }
    nlohmann::json toJson() const;
    // None when the text is not a manifest; items or files with unsafe names are dropped.
    static std::optional<BackupManifest> fromJson(const nlohmann::json& j);
};

// A path as the phone names it: "/"-separated names, none empty, "." or "..", none with a NUL.
bool isPhoneRelativePath(const std::string& path);

inline constexpr const char* kManifestName = "BackupInfo.json";

// Replaces the manifest atomically, readable by the owner alone (0600).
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
