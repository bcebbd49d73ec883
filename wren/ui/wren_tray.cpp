/*
 * Builds Wren's menu from the delegate's menu model and keeps each QAction's enabled and checked
 * state in step with it through the model's change callback. Clicks go to the delegate, and the
 * clicked entry is then refreshed from the model. The menu hangs on a system tray icon. When the
 * desktop has no tray, a small window in the top-right corner carries it behind a popup button,
 * and a timer checks every kTrayRecheckSeconds. Once a tray appears, the menu moves to a tray icon
 * and the window is dropped.
 */
#include "wren/ui/wren_tray.h"

#include <QAction>
#include <QActionGroup>
#include <QCursor>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimerEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include "wren/ui/firmware_windows.h"

namespace brx::wren::ui {

namespace {
QString qs(const std::string& s) {
    return QString::fromStdString(s);
}
}  // namespace

WrenTray::WrenTray(WrenDelegate& delegate, const WrenStrings& strings, const QString& iconPath)
    : delegate_(delegate), strings_(strings), iconPath_(iconPath) {
    // The actions must exist before the change callback or the first refresh can reach them, and
    // the loop then sets each entry's initial state.
    build();
    delegate_.menu().setChanged([this](MenuEntry e) { refresh(e); });
    for (std::size_t i = 0; i < kMenuEntryCount; ++i) refresh(static_cast<MenuEntry>(i));
}

WrenTray::~WrenTray() {
    // Unhooks the model so that a later change does not call into a destroyed tray.
    delegate_.menu().setChanged(nullptr);
    if (tray_) tray_->hide();
}

void WrenTray::build() {
    menu_ = std::make_unique<QMenu>();
    menu_->setObjectName("wrenMenu");
    // The first four entries on the menu, the rest in the options submenu, in their order.
    options_ = new QMenu(qs(strings_.text(menuTitleKey(MenuEntry::Options))), menu_.get());
    options_->setObjectName(menuTitleKey(MenuEntry::Options));
    keepsakeGroup_ = new QActionGroup(this);
    keepsakeGroup_->setExclusive(true);
    // Entries below LaunchKSK go to the top menu and the later ones into options_; Options itself
    // goes in as a submenu at its own position.
    for (std::size_t i = 0; i < kMenuEntryCount; ++i) {
        const auto entry = static_cast<MenuEntry>(i);
        const char* key = menuTitleKey(entry);
        QAction* a = nullptr;
        if (entry == MenuEntry::Options) {
            a = options_->menuAction();
            menu_->addMenu(options_);
        } else {
            QMenu* into =
                i < static_cast<std::size_t>(MenuEntry::LaunchKSK) ? menu_.get() : options_;
            if (entry == MenuEntry::Close) into = nullptr;  // added last, below the options
            // Every action is parented to menu_, even those shown in options_ and Close, which is
            // not added yet.
            a = new QAction(qs(strings_.text(key)), menu_.get());
            if (into) into->addAction(a);
            a->setCheckable(menuEntryCheckable(entry));
            connect(a, &QAction::triggered, this, [this, entry] {
                delegate_.activate(entry);
                refresh(entry);  // the model decides the check mark, not the click
            });
        }
        a->setObjectName(key);
        // An exclusive group, so at most one of the two launch modes is checked at a time.
        if (entry == MenuEntry::LaunchKSKWhenPhoneIsInAnyMode ||
            entry == MenuEntry::LaunchKSKWhenCompatibleMode)
            keepsakeGroup_->addAction(a);
        actions_[i] = a;
    }
    menu_->addSeparator();
    menu_->addAction(action(MenuEntry::Close));

    const QIcon icon(iconPath_);
    // With a tray there is neither a recheck timer nor a fallback window.
    if (QSystemTrayIcon::isSystemTrayAvailable()) return showTrayIcon();
    recheckTimer_ = startTimer(kTrayRecheckSeconds * 1000);
    // No tray on this desktop: a small window carries the menu.
    fallback_ = std::make_unique<QWidget>(nullptr, Qt::Window);
    fallback_->setObjectName("wrenFallbackWindow");
    fallback_->setWindowTitle(qs(strings_.text("WREN_WindowTitle")));
    fallback_->setWindowIcon(icon);
    auto* layout = new QVBoxLayout(fallback_.get());
    auto* label = new QLabel(qs(strings_.text("WREN_TrayToolTip")), fallback_.get());
    auto* button = new QToolButton(fallback_.get());
    button->setObjectName("menuButton");
    button->setAccessibleName("menuButton");
    button->setText(qs(strings_.text("WREN_WindowTitle")));
    button->setIcon(icon);
    button->setIconSize(QSize(32, 32));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setPopupMode(QToolButton::InstantPopup);
    // The button shares menu_; the window does not own it.
    button->setMenu(menu_.get());
    layout->addWidget(label);
    layout->addWidget(button);
    placeTopRight(fallback_.get());
    fallback_->show();
}

void WrenTray::showTrayIcon() {
    tray_ = new QSystemTrayIcon(QIcon(iconPath_), this);
    tray_->setToolTip(qs(strings_.text("WREN_TrayToolTip")));
    tray_->setContextMenu(menu_.get());
    // A left click opens the same menu as the right one.
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        // Other activation reasons are ignored here; the right click is served by setContextMenu.
        if (r == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
    });
    tray_->show();
}

void WrenTray::recheckTray(bool trayAvailable) {
    // Does nothing once a tray icon exists or while no tray is available, so the timer is killed
    // only once.
    if (tray_ || !trayAvailable) return;
    if (recheckTimer_ != 0) killTimer(recheckTimer_);
    recheckTimer_ = 0;
    showTrayIcon();
    if (fallback_) {
        // The menu belongs to the tray icon from now on.
        if (auto* button = fallback_->findChild<QToolButton*>("menuButton")) button->setMenu(nullptr);
        // Deletes the window and its children; menu_ survives because it is held by menu_ and not
        // parented to the window.
        fallback_.reset();
    }
}

void WrenTray::timerEvent(QTimerEvent* event) {
    // Timers with other ids are ignored.
    if (event->timerId() == recheckTimer_) recheckTray(QSystemTrayIcon::isSystemTrayAvailable());
}

void WrenTray::refresh(MenuEntry entry) {
    QAction* a = action(entry);
    if (!a) return;
    const auto& model = delegate_.menu();
    a->setEnabled(model.enabled(entry));
    // Only checkable entries take a check mark, and the state always comes from the model.
    if (menuEntryCheckable(entry)) a->setChecked(model.checked(entry));
}

}  // namespace brx::wren::ui
