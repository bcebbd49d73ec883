/*
 * Holds the tray menu as plain data: one Item per MenuEntry, indexed by the enum's value, plus a
 * whole-menu disabled flag. Every setter updates the data and then reports the changed entry to
 * the single observer. The whole-menu switches report all ten entries. Nothing here draws
 * anything.
 */
#include "wren/core/wren_menu.h"

namespace brx::wren {

const char* menuTitleKey(MenuEntry entry) {
    switch (entry) {
        case MenuEntry::CheckDeviceSoftware:
            return "WREN_MenuCheckDeviceSoftware";
        case MenuEntry::LaunchAssistant:
            return "WREN_MenuLaunchKite";
        case MenuEntry::Options:
            return "WREN_MenuOptions";
        case MenuEntry::Close:
            return "WREN_MenuClose";
        case MenuEntry::LaunchKSK:
            return "WREN_MenuLaunchKSK";
        case MenuEntry::DoNotLaunchKSK:
            return "WREN_MenuDoNotLaunchKSK";
        case MenuEntry::AutoCheckForUpgrade:
            return "WREN_MenuAutoCheckForUpgrade";
        case MenuEntry::LaunchKSKWhenPhoneIsInAnyMode:
            return "WREN_MenuLaunchKSKAnyMode";
        case MenuEntry::LaunchKSKWhenCompatibleMode:
            return "WREN_MenuLaunchKSKCompatibleMode";
        case MenuEntry::CheckSoftware:
            return "WREN_MenuCheckSoftware";
    }
    // Reached only for a value outside the enum, which gets an empty key.
    return "";
}

bool menuEntryCheckable(MenuEntry entry) {
    return entry == MenuEntry::DoNotLaunchKSK || entry == MenuEntry::AutoCheckForUpgrade ||
           entry == MenuEntry::LaunchKSKWhenPhoneIsInAnyMode ||
           entry == MenuEntry::LaunchKSKWhenCompatibleMode;
}

bool WrenMenu::enabled(MenuEntry e) const {
    // The whole-menu flag is kept apart from each item's flag, so enableMenu restores the
    // per-entry states that existed before disableMenu.
    return !disabled_ && item(e).enabled;
}

void WrenMenu::setChecked(MenuEntry e, bool checked) {
    items_[static_cast<std::size_t>(e)].checked = checked;
    notify(e);
}

void WrenMenu::setEnabled(MenuEntry e, bool enabled) {
    items_[static_cast<std::size_t>(e)].enabled = enabled;
    notify(e);
}

void WrenMenu::disableMenu() {
    disabled_ = true;
    for (std::size_t i = 0; i < kMenuEntryCount; ++i) notify(static_cast<MenuEntry>(i));
}

void WrenMenu::enableMenu() {
    disabled_ = false;
    for (std::size_t i = 0; i < kMenuEntryCount; ++i) notify(static_cast<MenuEntry>(i));
}

void WrenMenu::showOptions(const AppSettings& s) {
    setChecked(MenuEntry::DoNotLaunchKSK, s.doNotLaunchKeepsakeWhenIConnectMyPhone);
    setChecked(MenuEntry::AutoCheckForUpgrade, s.autoCheckForUpgrade);
    setChecked(MenuEntry::LaunchKSKWhenPhoneIsInAnyMode, s.launchKSKWhenPhoneIsInAnyMode);
    // The compatible-mode mark is derived as the negation of the any-mode option, so exactly one
    // of the pair is checked whatever launchKSKWhenCompatibleMode holds.
    setChecked(MenuEntry::LaunchKSKWhenCompatibleMode, !s.launchKSKWhenPhoneIsInAnyMode);
}

}  // namespace brx::wren
