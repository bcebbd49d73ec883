#pragma once
#include <QWidget>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kite/core/backup_choice.h"
#include "kite/l10n/kite_strings.h"

class QTreeWidget;
class QPushButton;
class QLabel;

namespace brx::kite::ui {

// The backup choice: the categories the phone offers in their three groups, each with a check
// box (all checked at first); Back, Skip and Next.
class BackupScreen final : public QWidget {
    Q_OBJECT
  public:
    BackupScreen(const KiteStrings& strings, QWidget* parent);

    void showLoading(const std::string& locationId);
    void setGroups(const std::vector<BackupChoiceGroup>& groups);
    const std::string& locationId() const { return locationId_; }
    // The checked content names.
    nlohmann::json selectedItems() const;
    // Checks exactly the named rows (the others unchecked).
    void select(const std::vector<std::string>& ids);

  signals:
    void backClicked();
    void skipClicked();
    void nextClicked(const nlohmann::json& items);

  private:
    const KiteStrings& strings_;
    std::string locationId_;
    QTreeWidget* table_;
    QLabel* loading_;
    QPushButton *back_, *skip_, *next_;
};

}  // namespace brx::kite::ui
