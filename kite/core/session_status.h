#pragma once
#include <string>

namespace brx::kite {

// Per-phone session status that carries a repair with backup and restore across the phone's
// reboot and Kite's restarts: ".session/<model>.info", an encrypted keyed archive IMEI -> status.
class SessionStatus {
  public:
    static constexpr int kNothingPending = 0;
    static constexpr int kBackupTaken = 1;
    static constexpr int kRestorePending = 2;

    explicit SessionStatus(std::string appSupportDir) : appSupportDir_(std::move(appSupportDir)) {}

    // Status 0 removes the IMEI's entry. False when nothing was written.
    bool writeSessionInfoForModel(const std::string& model, const std::string& imei, int status);
    // 0 for a missing or unreadable file or entry.
    int readSessionInfoForModel(const std::string& model, const std::string& imei) const;
    // Quitting with pending backups removes the whole folder.
    bool removeAll();
    std::string folder() const;

  private:
    std::string fileFor(const std::string& model) const;
    std::string appSupportDir_;
};

}  // namespace brx::kite
