#pragma once
#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "wren/core/installer_hooks.h"
#include "wren/core/wren_startup.h"
#include "wren/install/install_flows.h"
#include "wren/install/install_screens.h"
#include "wren/install/phone_access_offer.h"
#include "wren/install/update_kite_package.h"
#include "wren/l10n/wren_strings.h"
#include "wren/ui/wren_runtime.h"

class QCheckBox;
class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;

namespace brx::wren::ui {

// One install window: a headline, an information line, a bar, the "open Kite" check box and two
// buttons. Every widget carries its role as accessible name ("headline", "info", "bar",
// "openKite", "left", "right"); the texts are localisation keys looked up in the strings.
class InstallWindow {
  public:
    // `offerOnLeft`: the left button (by its role) carries the affirmative answer ("Install Now")
    // and is drawn last, right of Cancel, as every other question draws its affirmative answer.
    InstallWindow(const WrenStrings& strings, const std::string& name, const std::string& title,
                  bool newStyle, bool offerOnLeft = false);
    ~InstallWindow();

    // Keys; an empty key hides the widget.
    void setTexts(const std::string& headline, const std::string& info, const std::string& left,
                  const std::string& right, bool bar, bool checkBox);
    // The headline as a formatted text (its key stays the accessible name).
    void setHeadline(const WrenText& text);
    void setProgress(double percent);
    void show();
    void hide();

    QDialog* dialog() const { return window_; }
    QPushButton* left() const { return left_; }
    QPushButton* right() const { return right_; }
    bool openKiteChecked() const;
    std::string headlineKey() const { return headlineKey_; }

  private:
    const WrenStrings& strings_;
    QDialog* window_;
    QLabel* headline_;
    QLabel* info_;
    QProgressBar* bar_;
    QCheckBox* openKite_;
    QPushButton* left_;
    QPushButton* right_;
    std::string headlineKey_;
};

// The plugin window's texts for a state; `newStyle` downloads read "WREN_Installing".
struct InstallTexts {
    std::string headline, info, left, right;
    bool bar = false, checkBox = false;
};
InstallTexts pluginWindowTexts(int state, bool newStyle);
InstallTexts kiteWindowTexts(int state, bool newStyle);

// A downloaded piece as the windows name it ("Wren 9.0.0", "the phone plugin 9.0.0").
std::string updatePieceName(const WrenStrings& strings, const UpdatePiece& piece);

// The installers of the tray: the delegate's server questions through the workers, the plugin
// and Kite windows over their runs, the bootstrap's model question and the software check with
// its windows. Main thread only (answers arrive on worker threads; the delegate posts them).
class TrayInstallers final : public InstallerHooks, public PhoneAccessScreens {
  public:
    TrayInstallers(MainThread& main, const WrenStrings& strings, std::string title);
    ~TrayInstallers() override;

    // Puts the installers into the runtime's options: the install hooks, the bootstrap's model
    // question and the software check (menu and timer). Before the runtime is made.
    void wireInto(WrenRuntime::Options& options);
    // The runtime made with those options: its settings, delegate and software check's end.
    // Before its launch().
    void attach(WrenRuntime& runtime);
    // Cancels the open runs and waits for their workers; before the runtime goes.
    void shutdown();
    // Called once a window is on screen or has changed its state (tests click and take
    // screenshots through it): "pluginInstall", "kiteInstall", "updateProgress", "noNetwork",
    // "upToDate", "serverError", "installNow".
    std::function<void(QDialog* window, const std::string& name)> shown;

    void checkPluginInfo(const std::string& pluginType, const std::string& localVersion,
                         const std::string& mode, Answer answer) override;
    void queryKitePackage(const std::string& localVersion, Answer answer) override;
    void openPluginWindow(bool newStyle) override;
    void openKiteWindow(const std::string& state, bool approval, bool newStyle) override;

    // The bootstrap's model question (waits for the package service's answer).
    std::optional<ModelFeatures> queryModel(const std::string& model);
    // The software check with its windows; `finished` as UpdateKitePackage's.
    void checkSoftware(bool silent, UpdateKitePackage::Finished finished);

    // The phone-access offer's windows ("phoneAccess", "phoneAccessResult").
    bool askInstallPhoneAccess() override;
    void showPhoneAccessResult(const std::string& key,
                               const std::vector<std::string>& arguments) override;

    bool softwareCheckRunning() const { return update_ != nullptr; }
    InstallWindow* pluginWindow() const { return pluginWindow_.get(); }
    InstallWindow* kiteWindow() const { return kiteWindow_.get(); }

  private:
    void announce(QDialog* window, const std::string& name);
    // A modal window; true for the right (default) button, false for the left one or closing.
    bool askWindow(const std::string& name, const WrenText& message, const std::string& left,
                   const std::string& right);

    class PluginScreens;
    class KiteScreens;
    class UpdateWindows;

    InstallEnvironment env_;
    MainThread& main_;
    const WrenStrings& strings_;
    std::string title_;
    WrenRuntime* runtime_ = nullptr;
    std::function<void()> terminate_;
    std::function<bool()> internetReachable_;
    std::function<bool()> serverAnswers_;
    std::unique_ptr<InstallPlugin> queryPlugin_;
    std::unique_ptr<InstallPackage> queryPackage_;
    std::unique_ptr<InstallWindow> pluginWindow_, kiteWindow_;
    std::unique_ptr<PluginScreens> pluginScreens_;
    std::unique_ptr<KiteScreens> kiteScreens_;
    std::unique_ptr<PluginInstallFlow> pluginFlow_;
    std::unique_ptr<KiteInstallFlow> kiteFlow_;
    std::unique_ptr<UpdateWindows> updateWindows_;
    std::unique_ptr<UpdateKitePackage> update_;
};

}  // namespace brx::wren::ui
