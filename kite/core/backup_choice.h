#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace brx::kite {

class KiteDelegate;

// One row of the backup choice: a category the phone offers.
struct BackupChoiceRow {
    std::string id;        // the content name the connection service knows ("photo", ...)
    int num = 0;           // the service's category number
    std::string type;      // "PIMSContents", "BNRContents" or "AsyncContents"
    std::string title;     // localisation key
    std::string image;     // picture name
    int tag = 0;           // position in the table
    std::uint64_t count = 0, size = 0;  // files and bytes on the phone
};

// The three groups of the table: personal data, media, settings.
struct BackupChoiceGroup {
    std::string title;  // localisation key
    std::vector<BackupChoiceRow> rows;
};

// The categories the service offers, as the table's groups (empty groups left out), in the
// order personal data, media, settings; unknown content names are left out.
std::vector<BackupChoiceGroup> backupChoiceGroups(const nlohmann::json& offered);

// The title key of a content name ("photo" -> "MNU_Image"); the name itself when unknown.
std::string backupCategoryTitle(const std::string& contentName);

// The backup choice screen's behaviour: what the phone offers and what its three buttons answer
// to the repair.
class BackupChoice {
  public:
    explicit BackupChoice(KiteDelegate& delegate) : d_(delegate) {}
    ~BackupChoice();
    BackupChoice(const BackupChoice&) = delete;
    BackupChoice& operator=(const BackupChoice&) = delete;

    // Asks the connection service off the main thread; `done` runs on the main thread.
    void offered(const std::string& locationId,
                 std::function<void(std::vector<BackupChoiceGroup>)> done);
    // Next: the selected content names; nothing selected shows the select-an-item popup.
    void next(const nlohmann::json& items);
    // Back: asks whether to cancel the backup; yes cancels the repair.
    void back();
    // Skip: after a confirmation that names the erase, the repair goes on without a backup.
    void skip();
    // The content names the phone offered last.
    std::vector<std::string> offeredNames();
    // Waits for an outstanding question to the service.
    void join();

  private:
    KiteDelegate& d_;
    std::mutex lock_;
    std::thread asking_;
    std::vector<std::string> offeredNames_;
};

}  // namespace brx::kite
