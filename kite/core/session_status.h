#pragma once
#include <string>
#include <vector>

namespace brx::kite {

// What the record of one phone says about the repair that took its backup.
struct SessionRecord {
    int status = 0;
    std::string erasedAt;        // the repair began writing the phone (its data is gone from then)
    std::string flashedAt;       // the repair's write completed
    std::string restoreTriedAt;  // a restore ran and did not complete
    std::vector<std::string> restoreLeft;  // the categories that restore did not put back
    // The phone was erased by the repair that made the backup: only then may it be restored.
    bool erased() const { return status == 2; }
};

// Per-phone session status that carries a repair with backup and restore across the phone's
// reboot and Kite's restarts: ".session/<model>.info", an encrypted keyed archive IMEI -> status.
// A record is the plain status number, or a dictionary with "status" and the times of the
// repair's steps ("erasedAt", "flashedAt", "restoreTriedAt", "restoreLeft"); readers take both.
// Every change is read, changed and replaced under an flock on ".session.lock" beside the folder,
// so two programs recording two phones of one model at once never lose each other's record.
class SessionStatus {
  public:
    static constexpr int kNothingPending = 0;
    // A complete backup is recorded; the phone has not been written yet, so it still holds its
    // data and the backup is a plain kept backup, never restored over it.
    static constexpr int kBackupTaken = 1;
    // The repair began writing the phone: the backup waits to go back.
    static constexpr int kRestorePending = 2;

    explicit SessionStatus(std::string appSupportDir) : appSupportDir_(std::move(appSupportDir)) {}

    // Status 0 removes the IMEI's entry, 1 starts a new record; 2 keeps the record's times.
    // False when nothing was written.
    bool writeSessionInfoForModel(const std::string& model, const std::string& imei, int status);
    // 0 for a missing or unreadable file or entry.
    int readSessionInfoForModel(const std::string& model, const std::string& imei) const;
    SessionRecord readRecord(const std::string& model, const std::string& imei) const;
    // The repair began writing the phone of a recorded backup (status 1 or 2): status 2 and the
    // time (UTC, "2026-12-14T22:23:59Z"), kept from the first time. False when the phone has no record.
    bool markErased(const std::string& model, const std::string& imei, double now);
    bool markFlashed(const std::string& model, const std::string& imei, double now);
    // A restore ended before every category was back: it is offered again with its own question.
    bool markRestoreUnfinished(const std::string& model, const std::string& imei,
                               double now, const std::vector<std::string>& left);
    // Quitting with pending backups removes the whole folder.
    bool removeAll();
    std::string folder() const;

  private:
    std::string fileFor(const std::string& model) const;
    // Status 2 with the time the write began (kept from the first time) and, once it completed,
    // the time it did.
    bool markWritten(const std::string& model, const std::string& imei, double now, bool completed);
    // Reads the phone's record, lets `change` edit it (null: none), writes the result back.
    template <class Change>
    bool update(const std::string& model, const std::string& imei, Change change);
    std::string appSupportDir_;
};

}  // namespace brx::kite
