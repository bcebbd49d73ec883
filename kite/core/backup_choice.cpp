/*
 * Maps the connection service's content names to the backup choice table's group, title and
 * picture, and builds the table's groups from the list the service offers. BackupChoice queries
 * the service on its own thread, stores the offered names under lock_, and posts the groups to the
 * main thread. next, back and skip turn the screen's buttons into repairContinue calls, with a
 * popup first where needed. offered and the destructor both join any earlier query, so at most one
 * asking thread exists at a time.
 */
#include "kite/core/backup_choice.h"

#include <map>

#include "kite/core/kite_delegate.h"
#include "kite/core/popups.h"
#include "platform/log.h"

namespace brx::kite {
namespace {

struct RowText {
    const char* group;  // the table's group
    const char* title;
    const char* image;
};

// Content names of the connection service -> the table's group, title and picture.
const std::map<std::string, RowText>& rowTexts() {
    // Built once, on first use, as a function-local static; "homescreen" and "wallpaper" map to
    // the same title and picture, so their rows look alike.
    static const std::map<std::string, RowText> table = {
        {"phonebook", {"MNU_PersonalData", "MNU_Contact", "contacts"}},
        {"calendar", {"MNU_PersonalData", "MNU_Schedule", "calendar"}},
        {"message", {"MNU_PersonalData", "MSG_Message", "messages"}},
        {"memo", {"MNU_PersonalData", "MNU_Memo", "memo"}},
        {"calllog", {"MNU_PersonalData", "MNU_CallLog", "calllog"}},
        {"alarm", {"MNU_PersonalData", "MNU_Alarm", "alarm"}},
        {"photo", {"MNU_MediaData", "MNU_Image", "photo"}},
        {"music", {"MNU_MediaData", "MNU_Music", "music"}},
        {"video", {"MNU_MediaData", "MNU_Video", "video"}},
        {"documents", {"MNU_MediaData", "MNU_Docs", "documents"}},
        {"ringtone", {"MNU_MediaData", "MNU_Ringtone", "ringtone"}},
        {"wallpaper", {"MNU_SettingsData", "MNU_Wallpaper", "wallpaper"}},
        {"homescreen", {"MNU_SettingsData", "MNU_Wallpaper", "wallpaper"}},
        {"lockscreen", {"MNU_SettingsData", "MNU_LockScreen", "lockscreen"}},
        {"locationservicebrx", {"MNU_SettingsData", "MNU_Location", "location"}},
        {"navigation", {"MNU_SettingsData", "MNU_Navigation", "navigation"}},
        {"wifi", {"MNU_SettingsData", "MNU_BackupWiFiTitle", "wifi"}},
        {"settings", {"MNU_SettingsData", "MNU_Setting", "settings"}},
    };
    return table;
}

}  // namespace

std::string backupCategoryTitle(const std::string& contentName) {
    const auto it = rowTexts().find(contentName);
    // An unknown name comes back unchanged, e.g. "foo" gives "foo".
    return it == rowTexts().end() ? contentName : std::string(it->second.title);
}

std::vector<BackupChoiceGroup> backupChoiceGroups(const nlohmann::json& offered) {
    // The groups are made in a fixed order, so rows land as personal, media, settings whatever
    // order the service lists them in.
    std::vector<BackupChoiceGroup> groups = {
        {"MNU_PersonalData", {}}, {"MNU_MediaData", {}}, {"MNU_SettingsData", {}}};
    // Input that is not an array gives no groups at all, not three empty ones.
    if (!offered.is_array()) return {};
    // tag counts only the rows kept: offered [photo, unknown, memo] gives photo tag 0 and memo tag
    // 1, across groups.
    int tag = 0;
    for (const auto& entry : offered) {
        // An entry without a string name is skipped silently; a known-format name with no row is
        // logged below.
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) continue;
        const auto name = entry["name"].get<std::string>();
        const auto text = rowTexts().find(name);
        if (text == rowTexts().end()) {
            logf("backup choice: content \"%s\" has no row", name.c_str());
            continue;
        }
        BackupChoiceRow row;
        row.id = name;
        row.num = entry.value("num", 0);
        row.type = entry.value("type", "");
        row.title = text->second.title;
        row.image = text->second.image;
        row.tag = tag++;
        row.count = entry.value("count", std::uint64_t{0});
        row.size = entry.value("size", std::uint64_t{0});
        // The three group titles differ, so the row is moved into exactly one group.
        for (auto& g : groups)
            if (g.title == text->second.group) g.rows.push_back(std::move(row));
    }
    // A group left without rows is dropped: a phone offering only photos yields a single group.
    std::erase_if(groups, [](const BackupChoiceGroup& g) { return g.rows.empty(); });
    return groups;
}

BackupChoice::~BackupChoice() { join(); }

void BackupChoice::join() {
    std::thread t;
    {
        std::lock_guard guard(lock_);
        // The thread is moved out under the lock but joined without it, because the asking thread
        // takes lock_ itself to store its names.
        t = std::move(asking_);
    }
    if (t.joinable()) t.join();
}

void BackupChoice::offered(const std::string& locationId,
                           std::function<void(std::vector<BackupChoiceGroup>)> done) {
    // The earlier query must end first; assigning to a still-joinable std::thread would call
    // std::terminate.
    join();
    std::lock_guard guard(lock_);
    asking_ = std::thread([this, locationId, done = std::move(done)] {
        // The service call runs without the lock; the lock is held only while the names are
        // replaced.
        auto groups = backupChoiceGroups(d_.dock().availableBackupTypeList(locationId));
        {
            std::lock_guard names(lock_);
            offeredNames_.clear();
            for (const auto& g : groups)
                for (const auto& r : g.rows) offeredNames_.push_back(r.id);
        }
        // The groups are posted to the main thread, so `done` never runs on the asking thread.
        d_.main().post([done, groups = std::move(groups)] { done(groups); });
    });
}

void BackupChoice::next(const nlohmann::json& items) {
    // An empty or non-array selection only shows the popup; the repair is not continued.
    if (!items.is_array() || items.empty()) {
        d_.popup(popups::selectBackupItem());
        return;
    }
    // Within this class, repairContinue's first argument tells the buttons apart: 0 carries the
    // chosen items, 1 comes from skip, 2 from back.
    d_.repairContinue(0, items);
}

void BackupChoice::back() {
    // The default button keeps the backup choice; the other cancels the repair.
    if (d_.popup(popups::backupCloseWarning()) == 0) d_.repairContinue(2);
}

void BackupChoice::skip() {
    // Going on without a backup erases everything: only after the user says so, by name.
    if (d_.popup(popups::skipBackupConfirm()) == 0) d_.repairContinue(1);
}

std::vector<std::string> BackupChoice::offeredNames() {
    std::lock_guard guard(lock_);
    // A copy is returned under the lock, since the asking thread may be rewriting the vector.
    return offeredNames_;
}

}  // namespace brx::kite
