#pragma once
#include <QWidget>
#include <string>
#include <vector>

#include "kite/core/kite_screens.h"
#include "kite/l10n/kite_strings.h"

class QStackedWidget;
class QPushButton;
class QLabel;

namespace brx::kite::ui {

class StatusPanel;

// The upgrade: the ready-to-start view (phone, its software and the new one, Start), the update
// view (the steps of the run, status with its picture, the bar, Cancel and Finish) and the result
// view (how the run ended, what it means for the phone, the next step and its buttons).
class UpgradeScreen final : public QWidget {
    Q_OBJECT
  public:
    UpgradeScreen(const KiteStrings& strings, QWidget* parent);

    void showReady();
    void showUpdate();
    bool updateShown() const;
    // The phone and the software (its version, and the new one once it is known).
    void setPhone(const QString& name, const QString& version, const QString& newVersion);
    void setStatus(const std::string& key);
    void setProgress(double percent);
    void setCancelEnabled(bool enabled);
    void setFinishEnabled(bool enabled);
    // The run is over: Back is offered again; a failure's text stays until the next run.
    void leaveRunningLook();
    void showFailure(int code, const std::string& name);
    // The step under way; the steps before it are shown as done.
    void showRunStep(RunStep step);
    // How the run ended; stays until one of its buttons is clicked.
    void showResult(const RunResult& result);
    bool resultShown() const;
    // Empties the screen for the next phone.
    void reset();

  signals:
    void startClicked();
    void backClicked();
    void cancelClicked();
    void finishClicked();
    void resultAction(brx::kite::RunAction action);

  private:
    // The screen's title: the update's, or the recovery's for a recovery's result.
    void setTitle(const char* key);
    const KiteStrings& strings_;
    QStackedWidget* views_;
    QWidget *ready_, *update_, *result_;
    std::vector<QLabel*> steps_;        // download, prepare, switch, write, restart
    std::vector<QLabel*> resultSteps_;  // the same steps on the result view: where the run ended
    QLabel *resultPicture_, *resultTitle_, *resultWhat_, *resultPhone_, *resultNext_;
    std::vector<QPushButton*> resultButtons_;  // try again, recover, close
    QLabel *phone_, *software_;
    StatusPanel *readyStatus_, *runStatus_;
    QPushButton *start_, *back_, *cancel_, *finish_;
};

}  // namespace brx::kite::ui
