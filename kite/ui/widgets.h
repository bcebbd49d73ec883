#pragma once
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <string>

#include "kite/l10n/kite_strings.h"

class QProgressBar;
class QHBoxLayout;

namespace brx::kite::ui {

inline QString qs(const std::string& s) { return QString::fromStdString(s); }

// A button with the words of `key`; its object and accessible name are `name`.
QPushButton* makeButton(const KiteStrings& strings, const std::string& key, const QString& name,
                        QWidget* parent);
// A wrapping label; `name` is its object and accessible name.
QLabel* makeLabel(const QString& text, const QString& name, QWidget* parent, bool heading = false);
// A screen's title above its views: indented as far as the views' own content, so that it lines up
// with the text below it.
QLabel* insetTitle(QLabel* title);

// A row of buttons: `left` at the left edge, `right` at the right edge (either may be null).
QHBoxLayout* buttonRow(QPushButton* left, QPushButton* right);

class StatusPanel;

// The running look of the upgrade and the repair: the status with its bar, Cancel at the left and
// Finish at the right (both off until the flow enables them). Names: <prefix>Status,
// <prefix>CancelButton, <prefix>FinishButton.
struct RunningView {
    QWidget* view;
    StatusPanel* status;
    QPushButton* cancel;
    QPushButton* finish;
};
RunningView makeRunningView(const KiteStrings& strings, const QString& viewName,
                            const QString& prefix, QWidget* parent);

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
