#pragma once
#include <QObject>
#include <array>
#include <memory>

#include "wren/core/wren_delegate.h"
#include "wren/l10n/wren_strings.h"

class QAction;
class QActionGroup;
class QTimerEvent;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace brx::wren::ui {

// The agent's menu on screen: a tray icon carrying the delegate's menu, or, where the desktop has
// no tray, a small window whose button opens the same menu. The actions follow the menu model
// (check marks, the radio pair, everything off while Kite runs) and call the delegate's actions.
// GUI thread only.
class WrenTray final : public QObject {
    Q_OBJECT
  public:
    WrenTray(WrenDelegate& delegate, const WrenStrings& strings, const QString& iconPath);
    ~WrenTray() override;

    QMenu* menu() const { return menu_.get(); }
    QAction* action(MenuEntry entry) const { return actions_[static_cast<std::size_t>(entry)]; }
    // The window shown where no tray exists (null while the tray icon is in use).
    QWidget* fallbackWindow() const { return fallback_.get(); }
    QSystemTrayIcon* trayIcon() const { return tray_; }
    // Where no tray existed at start, the desktop's panel may appear later (it starts after the
    // session's autostart entries): a timer asks again every `kTrayRecheckSeconds`, and once a
    // tray is there the icon replaces the window. Called by that timer; tests call it with their
    // own answer.
    void recheckTray(bool trayAvailable);
    static constexpr int kTrayRecheckSeconds = 10;

  private:
    void build();
    void showTrayIcon();
    void refresh(MenuEntry entry);

    WrenDelegate& delegate_;
    const WrenStrings& strings_;
    QString iconPath_;
    std::unique_ptr<QMenu> menu_;
    QMenu* options_ = nullptr;
    QActionGroup* keepsakeGroup_ = nullptr;
    std::array<QAction*, kMenuEntryCount> actions_{};
    QSystemTrayIcon* tray_ = nullptr;
    std::unique_ptr<QWidget> fallback_;
    int recheckTimer_ = 0;
    void timerEvent(QTimerEvent* event) override;
};

}  // namespace brx::wren::ui
