#pragma once
#include <QWidget>
#include <string>

#include "kite/core/kite_screens.h"
#include "kite/l10n/kite_strings.h"

class QStackedWidget;
class QPushButton;
class QLabel;

namespace brx::kite::ui {

class StatusPanel;

// The repair: ready to start, the running repair (status, bar, Cancel, Finish), the
// Google-account notice and its guideline, waiting for the reboot, almost done.
class RepairScreen final : public QWidget {
    Q_OBJECT
  public:
    RepairScreen(const KiteStrings& strings, QWidget* parent);

    void showView(ScreenView view, const QString& phoneName);
    ScreenView currentView() const { return view_; }
    void setPhone(const QString& name, bool repairDevice);
    void setPlatformVersion(const QString& version);
    void setStatus(const std::string& key);
    void setProgress(double percent);
    void setCancelEnabled(bool enabled);
    void setFinishEnabled(bool enabled);
    // The phone is back after its reboot: the waiting view's Next goes on.
    void phoneBack();
    void leaveRunningLook();
    void showFailure(int code, const std::string& name);
    void reset();

  signals:
    void startClicked();
    void backClicked();
    void cancelClicked();
    void finishClicked();
    void noticeNextClicked();
    void waitingNextClicked();
    void almostDoneNextClicked();

  private:
    QWidget* page(const QString& name, const std::string& titleKey);

    const KiteStrings& strings_;
    QStackedWidget* views_;
    QWidget *ready_, *repair_, *notice_, *guideline_, *waiting_, *almostDone_;
    QLabel *phone_, *noticeText_, *waitingText_, *almostDoneText_;
    StatusPanel *readyStatus_, *runStatus_;
    QPushButton *start_, *back_, *cancel_, *finish_, *waitingNext_;
    ScreenView view_ = ScreenView::ReadyToStartRepair;
    QString phoneName_;
};

}  // namespace brx::kite::ui
