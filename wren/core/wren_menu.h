#pragma once
#include <array>
#include <cstddef>
#include <functional>

#include "common/settings/app_settings.h"

namespace brx::wren {

// The agent's menu entries, in the order the menu shows them.
enum class MenuEntry : std::size_t {
    CheckDeviceSoftware,  // item1: the interactive firmware check
    LaunchAssistant,      // start Kite
    Options,              // the options submenu's title
    Close,
    LaunchKSK,  // the keepsake download page
    DoNotLaunchKSK,
    AutoCheckForUpgrade,
    LaunchKSKWhenPhoneIsInAnyMode,
    LaunchKSKWhenCompatibleMode,
    CheckSoftware,
};
inline constexpr std::size_t kMenuEntryCount = 10;

// The localisation key of an entry's title.
const char* menuTitleKey(MenuEntry entry);
// Whether the entry carries a check mark.
bool menuEntryCheckable(MenuEntry entry);

// The menu as data: each entry's enabled state and check mark. The tray draws it and calls
// `changed` observers; nothing here touches widgets. Main thread only.
class WrenMenu {
  public:
    struct Item {
        bool enabled = true;
        bool checked = false;
    };

    const Item& item(MenuEntry e) const { return items_[static_cast<std::size_t>(e)]; }
    bool enabled(MenuEntry e) const;
    bool checked(MenuEntry e) const { return item(e).checked; }

    void setChecked(MenuEntry e, bool checked);
    void setEnabled(MenuEntry e, bool enabled);
    // Every entry off (while Kite runs) or on.
    void disableMenu();
    void enableMenu();
    bool menuDisabled() const { return disabled_; }
    // The check marks of the user's options.
    void showOptions(const AppSettings& settings);

    // Called after every change, with the entry that changed (each entry after a whole-menu one).
    void setChanged(std::function<void(MenuEntry)> changed) { changed_ = std::move(changed); }

  private:
    void notify(MenuEntry e) {
        if (changed_) changed_(e);
    }
    std::array<Item, kMenuEntryCount> items_{};
    bool disabled_ = false;
    std::function<void(MenuEntry)> changed_;
};

}  // namespace brx::wren
