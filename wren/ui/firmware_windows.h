#pragma once
#include <QObject>
#include <functional>
#include <string>

#include "wren/core/wren_screens.h"
#include "wren/l10n/wren_strings.h"

class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;

namespace brx::wren::ui {

// The firmware windows and alerts of the tray application. The checking and progress windows stay
// open beside the menu; the others are modal and return the button pressed. Every button and text
// carries its localisation key as accessible name. GUI thread only.
class FirmwareWindows final : public QObject, public WrenScreens {
    Q_OBJECT
  public:
    // `title`: the application's name (Info.plist's CFBundleName), the alerts' title.
    FirmwareWindows(const WrenStrings& strings, std::string title);
    ~FirmwareWindows() override;

    // The progress window's Cancel button (the controller's downloadCancel).
    void setCancelHandler(std::function<void()> cancel) { cancel_ = std::move(cancel); }
    // Called once a window is on screen (tests click and take screenshots through it); `name` is
    // the window's name ("checking", "downloaded", ... , "alert").
    std::function<void(QDialog* window, const std::string& name)> shown;

    void showChecking(const WrenText& message) override;
    void hideChecking() override;
    void showProgress(const WrenText& message, const WrenText& status) override;
    void setProgress(double percent) override;
    void hideProgress() override;
    bool askContinueWithoutNetwork(const WrenText& message) override;
    bool askUpgradeNow(FirmwareWindow window, const WrenText& message) override;
    void showResult(FirmwareWindow window, const WrenText& message) override;
    void alert(const WrenText& message) override;

    QDialog* checkingWindow() const { return checking_; }
    QDialog* progressWindow() const { return progress_; }

  private:
    // A modal window with the message and the buttons (keys; the first is the default); returns
    // the index of the button pressed.
    int ask(const std::string& name, const std::string& title, const WrenText& message,
            const std::vector<std::string>& buttons);
    void announce(QDialog* window, const std::string& name);

    const WrenStrings& strings_;
    std::string title_;
    std::function<void()> cancel_;
    QDialog* checking_ = nullptr;
    QLabel* checkingText_ = nullptr;
    QDialog* progress_ = nullptr;
    QLabel* progressText_ = nullptr;
    QLabel* progressStatus_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
};

// Puts a window at the top right of the screen, below the panel.
void placeTopRight(QWidget* window);

}  // namespace brx::wren::ui
