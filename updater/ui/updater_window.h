#pragma once
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "updater/core/wren_updater.h"

namespace brx::updater::ui {

// The updater's small window: the message, the yes / no / third buttons and the bar. Widgets
// carry accessible names ("message", "yes", "no", "cancel", "progress") for tests and readers.
class UpdaterWindow final : public QWidget, public UpdaterScreens {
    Q_OBJECT
  public:
    explicit UpdaterWindow(QWidget* parent = nullptr);

    // The third button (the window's close action).
    void setCloseAction(std::function<void()> action) { closeAction_ = std::move(action); }

    void initUI() override;
    void showWindow() override;
    void setProgress(double value) override;
    void showCancelling(const std::string& message) override;
    void showOutcome(const std::string& message) override;
    void alertWithMessage(const std::string& message) override;

    QProgressBar* progressBar() const { return progressBar_; }
    QLabel* message() const { return popupMesage_; }
    QPushButton* closeButton() const { return btnCancel_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QLabel* popupMesage_;
    QPushButton* btnYes_;
    QPushButton* btnNo_;
    QPushButton* btnCancel_;
    QProgressBar* progressBar_;
    std::function<void()> closeAction_;
};

// The "Warning" alert: the message and one "Close" button.
class AlertDialog final : public QDialog {
    Q_OBJECT
  public:
    AlertDialog(const QString& message, QWidget* parent);
};

}  // namespace brx::updater::ui
