/*
 * Keeps one encrypted archive per phone model under the ".session" folder, mapping each phone's
 * IMEI to its repair record. Every change goes through `update`, which takes an exclusive lock,
 * reads and decrypts the model's file, and finds the phone by its exact or normalized IMEI. It
 * then lets a caller-supplied lambda edit the entry, removes every key form of that phone, and
 * writes the file back atomically. Reads take no lock and yield status 0 with empty fields when
 * the file, its decryption or the entry is missing. The mark methods act only on phones that
 * already hold a non-zero status.
 */
#include "kite/core/session_status.h"

#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>

#include "common/crypto/log_encryption.h"
#include "common/registry/imei.h"
#include "platform/archive.h"
#include "platform/file_lock.h"
#include "platform/file_util.h"
#include "platform/log.h"

namespace brx::kite {
namespace {

// Yields nullopt unless the file reads, decrypts and unarchives to a JSON object. `update` treats
// that the same as an empty object, so a later successful write replaces an unreadable file with
// just the new record.
std::optional<nlohmann::json> readStatuses(const std::string& path) {
    const auto encrypted = readFile(path);
    if (!encrypted) return std::nullopt;
    const auto plain = AES128Decrypt(*encrypted);
    if (!plain) return std::nullopt;
    auto value = unarchiveValue(*plain);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

// The phone's record: under its IMEI as given, or as another part of Kite wrote it (with or
// without the check digit, padded): the same phone by its normalized IMEI.
nlohmann::json::iterator findPhone(nlohmann::json& statuses, const std::string& imei) {
    // The exact key is tried first. An empty IMEI stops here and never reaches the normalized
    // scan, so it matches only an empty key.
    auto it = statuses.find(imei);
    if (it != statuses.end() || imei.empty()) return it;
    const auto wanted = imeiNormalized(imei);
    for (it = statuses.begin(); it != statuses.end(); ++it)
        if (imeiNormalized(it.key()) == wanted) return it;
    return statuses.end();
}

// An old record is a bare integer and a newer one is an object with "status". Anything else,
// including the null that `update` passes for "no record", reads as kNothingPending.
int statusOf(const nlohmann::json& entry) {
    if (entry.is_number_integer()) return entry.get<int>();
    if (entry.is_object()) {
        const auto it = entry.find("status");
        if (it != entry.end() && it->is_number_integer()) return it->get<int>();
    }
    return SessionStatus::kNothingPending;
}

// Empty when the entry is not an object, lacks the key, or holds a non-string there.
std::string textOf(const nlohmann::json& entry, const char* key) {
    if (!entry.is_object()) return {};
    const auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string SessionStatus::folder() const {
    return joinPath(appSupportDir_, ".session");
}

std::string SessionStatus::fileFor(const std::string& model) const {
    return joinPath(folder(), model + ".info");
}

template <class Change>
bool SessionStatus::update(const std::string& model, const std::string& imei, Change change) {
    // The model becomes part of the file name, so an unsafe name is refused before anything is
    // created or locked.
    if (!isSafeFileName(model + ".info")) {
        logf("session status: refusing model name \"%s\"", model.c_str());
        return false;
    }
    if (!isDirectory(folder()) && !makeDirectory(folder())) {
        logf("session folder not created: %s", folder().c_str());
        return false;
    }
    // Held while the file is read, changed and replaced: without it, two programs recording two
    // phones of one model would each write back the file they read, and one record would be lost.
    FileLock lock(joinPath(appSupportDir_, ".session.lock"));
    if (!lock.exclusive([] { return false; })) {
        logf("session status: %s can't be locked", lock.path().c_str());
        return false;
    }
    // A missing or unreadable file starts as an empty object.
    auto statuses = readStatuses(fileFor(model)).value_or(nlohmann::json::object());
    nlohmann::json entry;  // null: the phone has no record
    const auto found = findPhone(statuses, imei);
    if (found != statuses.end()) entry = *found;
    // A change that returns false leaves the file as it was; the lock is released as `lock` goes
    // out of scope.
    if (!change(entry)) return false;
    // One record per phone, whichever form of its IMEI wrote the last one.
    for (auto it = findPhone(statuses, imei); it != statuses.end(); it = findPhone(statuses, imei))
        statuses.erase(it);
    // An entry reading as status 0 (null, a bare 0 or {"status":0}) is left out, so writing 0
    // removes the phone. Any other entry is stored under the IMEI exactly as given.
    if (statusOf(entry) != kNothingPending) statuses[imei] = entry;
    const auto encrypted = AES128Encrypt(archiveValue(statuses));
    if (!encrypted) return false;
    // Replaced atomically: a crash while saving keeps the previous statuses of every phone.
    if (!writeFileAtomically(fileFor(model), *encrypted)) {
        logf("session status not written: %s", fileFor(model).c_str());
        return false;
    }
    return true;
}

bool SessionStatus::writeSessionInfoForModel(const std::string& model, const std::string& imei,
                                             int status) {
    // For example, a record {"status":2,"erasedAt":…} written with 2 keeps erasedAt, while written
    // with 1 it becomes {"status":1}. A bare number becomes {"status":2} when written with 2.
    return update(model, imei, [status](nlohmann::json& entry) {
        if (status == kNothingPending) {
            entry = nullptr;
        } else if (status == kRestorePending && entry.is_object()) {
            entry["status"] = status;
        } else {
            // A new backup starts a new record: nothing of an earlier repair carries over.
            entry = {{"status", status}};
        }
        return true;
    });
}

// A default SessionRecord (status 0, empty times and list) comes back for an unsafe model name, an
// unreadable file or an unknown phone.
SessionRecord SessionStatus::readRecord(const std::string& model, const std::string& imei) const {
    SessionRecord record;
    if (!isSafeFileName(model + ".info")) return record;
    auto statuses = readStatuses(fileFor(model));
    if (!statuses) return record;
    const auto it = findPhone(*statuses, imei);
    if (it == statuses->end()) return record;
    record.status = statusOf(*it);
    record.erasedAt = textOf(*it, "erasedAt");
    record.flashedAt = textOf(*it, "flashedAt");
    record.restoreTriedAt = textOf(*it, "restoreTriedAt");
    // Only the string elements of "restoreLeft" are kept; other element types are skipped.
    if (it->is_object() && it->contains("restoreLeft") && (*it)["restoreLeft"].is_array())
        for (const auto& name : (*it)["restoreLeft"])
            if (name.is_string()) record.restoreLeft.push_back(name.get<std::string>());
    return record;
}

int SessionStatus::readSessionInfoForModel(const std::string& model,
                                           const std::string& imei) const {
    return readRecord(model, imei).status;
}

namespace {

// Truncates the seconds to whole seconds and formats them in UTC as year-month-day, "T",
// hours:minutes:seconds and "Z".
std::string utcText(double now) {
    const auto t = static_cast<std::time_t>(now);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// The phone's record made a dictionary (an old record is its bare status number).
bool asPending(nlohmann::json& entry) {
    // False for no record or status 0, which makes every mark call leave the file untouched. A
    // bare-number record is turned into an object so that times can be added to it.
    const int status = statusOf(entry);
    if (status == SessionStatus::kNothingPending) return false;
    if (!entry.is_object()) entry = {{"status", status}};
    return true;
}

}  // namespace

// Status is forced to kRestorePending even from kBackupTaken. erasedAt is written only once, so a
// second call keeps the first time, while flashedAt is overwritten on each completed call.
bool SessionStatus::markWritten(const std::string& model, const std::string& imei, double now,
                                bool completed) {
    const auto when = utcText(now);
    return update(model, imei, [&when, completed](nlohmann::json& entry) {
        if (!asPending(entry)) return false;
        entry["status"] = kRestorePending;
        if (!entry.contains("erasedAt")) entry["erasedAt"] = when;
        if (completed) entry["flashedAt"] = when;
        return true;
    });
}

bool SessionStatus::markErased(const std::string& model, const std::string& imei, double now) {
    return markWritten(model, imei, now, false);
}

bool SessionStatus::markFlashed(const std::string& model, const std::string& imei, double now) {
    return markWritten(model, imei, now, true);
}

bool SessionStatus::markRestoreUnfinished(const std::string& model, const std::string& imei,
                                          double now, const std::vector<std::string>& left) {
    const auto when = utcText(now);
    return update(model, imei, [&](nlohmann::json& entry) {
        // Only a record already at status 2 takes these fields; status 1 or no record returns
        // false. A later call replaces the earlier time and list.
        if (!asPending(entry) || statusOf(entry) != kRestorePending) return false;
        entry["restoreTriedAt"] = when;
        entry["restoreLeft"] = left;
        return true;
    });
}

// The lock file sits beside the folder, not inside it, so it survives this removal.
bool SessionStatus::removeAll() {
    return removeTree(folder());
}

}  // namespace brx::kite
