#pragma once
#include <QWidget>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kite/l10n/kite_strings.h"

class QStackedWidget;
class QRadioButton;
class QTableWidget;
class QPushButton;
class QLabel;

namespace brx::kite::ui {

// The device list: no phone, one phone, several phones (a table), and the checking look; below
// the phones the choice between the software update and the repair, and Next.
class DeviceScreen final : public QWidget {
    Q_OBJECT
  public:
    DeviceScreen(const KiteStrings& strings, QWidget* parent);

    bool addItem(const nlohmann::json& entry);  // true when new
    void removeItem(const std::string& locationId);
    void markConnected(const nlohmann::json& entry, bool repairDevice);
    void markRebooting(const std::string& locationId);  // greyed until it is back
    void setChoiceEnabled(bool enabled);  // off while a phone is written
    void setNextEnabled(bool enabled);
    void showChecking();
    void showList();  // the view for the phones listed now

    std::string selectedLocation() const;
    size_t count() const { return entries_.size(); }

  signals:
    // Next: the phone and whether the update (true) or the repair was chosen.
    void chosen(const std::string& locationId, bool upgrade);

  private:
    struct Entry {
        nlohmann::json data;
        bool repairDevice = false;
        bool rebooting = false;
    };
    Entry* find(const std::string& locationId);
    void refreshChoice();
    QString nameOf(const Entry& e) const;
    QString identityOf(const Entry& e) const;
    std::string imeiEndingText(const std::string& digits) const;

    const KiteStrings& strings_;
    std::vector<Entry> entries_;
    QStackedWidget* views_;
    QWidget *dummy_, *single_, *multi_, *checking_;
    QLabel *singleName_, *singleDetails_;
    QTableWidget* table_;
    QWidget* choice_;
    QRadioButton *update_, *repair_;
    QLabel* repairOnly_;
    QPushButton* next_;
    bool choiceEnabled_ = true;
    bool nextEnabled_ = true;
    // The phone the choice was last shown for, and whether recovery was its only choice.
    std::string choiceLocation_;
    bool choiceForced_ = false;
};

}  // namespace brx::kite::ui
