#pragma once
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <string>

#include "kite/l10n/kite_strings.h"

class QProgressBar;

namespace brx::kite::ui {

inline QString qs(const std::string& s) { return QString::fromStdString(s); }

// A button with the words of `key`; its object and accessible name are `name`.
QPushButton* makeButton(const KiteStrings& strings, const std::string& key, const QString& name,
                        QWidget* parent);
// A wrapping label; `name` is its object and accessible name.
QLabel* makeLabel(const QString& text, const QString& name, QWidget* parent, bool heading = false);

// A screen's status: the picture of the status, its text and (on running views) the bar.
class StatusPanel final : public QWidget {
    Q_OBJECT
  public:
    StatusPanel(const KiteStrings& strings, const QString& name, bool withBar, QWidget* parent);
    void setStatus(const std::string& key);
    void setText(const QString& text);
    void setProgress(double percent);
    double progress() const { return percent_; }
    const std::string& statusKey() const { return key_; }

  private:
    void showPicture(const QString& name);

    const KiteStrings& strings_;
    QLabel* picture_;
    QLabel* text_;
    QProgressBar* bar_ = nullptr;
    std::string key_;
    double percent_ = 0;
};

}  // namespace brx::kite::ui
