#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/registry/ui_device_info.h"

namespace brx::kite {

class KiteDelegate;

// The repair: a repair device gets the factory image (or, after a failed upgrade, the home image
// again); a normal phone is offered a backup first, is flashed with the factory image and has
// its data restored after the reboot. Main thread, except the factory download's start.
class RepairFlow {
  public:
    explicit RepairFlow(KiteDelegate& delegate) : d_(delegate) {}

    void didClickStartRepairButton(const UIDeviceInfo& device);
    void didClickStartRepairAgain(const UIDeviceInfo& device);
    bool checkRepairAvailableWithDevice(const UIDeviceInfo& device) const;
    void runRepair();
    void runRepairAgain();
    void repairStep1();
    // A backup is on disk: the user is told what it holds and what the erase loses, and only on
    // "MNU_Repair" does the repair go on. `freshBackup`: made just now for this repair (a "no"
    // then releases it from the repair; it stays on disk).
    void confirmEraseAfterBackup(const nlohmann::json& items, bool freshBackup);
    // A normal phone that came back with a backup not yet put back: offers the restore. True
    // when the restore started.
    bool offerPendingRestore(const UIDeviceInfo& device);
    // The phone's session status, with a kept backup of a phone found empty (erased all the
    // same) counted as waiting for its restore.
    int restoreStatus(const UIDeviceInfo& device);
    // A normal phone with backups that never finished (a stop or a kill of Kite while they ran):
    // the user keeps or removes each one (removing needs a yes). Asked once per folder and run.
    void offerPartialBackupRemoval(const UIDeviceInfo& device);
    void repairContinue(int choice, const nlohmann::json& items);
    bool checkShowGoogleAccPopup();
    void isNeedShowBackupSelectView();
    void repairDeviceUICompleted();
    void repairDeviceUIError();
    // The run device's phone went away while the repair ran, or its flash failed (`flashing`:
    // firmware was being written). True when the user started the repair again.
    bool disconnectedDuringRepair(bool flashing);
    // The waiting view's and the almost-done view's next buttons.
    void nextOnWaitingDeviceRebootView();
    void nextOnAlmostDoneView();
    void setAlmostDoneInfo(const nlohmann::json& info) { almostDoneInfo_ = info; }

  private:
    // The factory image into the cache before anything is written: the server plugin resumes a
    // cut file, checks a complete one against its checksum and downloads a damaged one again.
    void downloadFactoryImage();
    void downloadFactoryBinary();
    void repairStatus(const std::string& key);
    std::optional<std::string> newestBackup(const std::string& locationId);
    // The phone's folders and files (paths on its storage) that the chosen categories leave out,
    // without those of the `unchosen` categories (named by their titles); empty when the phone
    // can't be read.
    std::vector<std::string> uncoveredFolderNames(const std::vector<std::string>& chosen,
                                                  const std::vector<std::string>& unchosen);

    KiteDelegate& d_;
    bool needShowBackupSelectView_ = false;
    nlohmann::json almostDoneInfo_;
    std::set<std::string> erasedChecked_;  // phones with a kept backup read for data this run
    std::set<std::string> partialAsked_;  // unfinished backup folders the user was asked about
};

}  // namespace brx::kite
