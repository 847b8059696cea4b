/*
 * Maps settings panes to and from what surrounds them: a raw number to a tab, and a tab to its
 * title and its icon's symbol name. The functions keep no state.
 */
#include "Tolvik/Common/SettingsTab.h"

#include "Tolvik/Display/QtText.h"

namespace tolvik {

std::optional<SettingsTab> settingsTabFromRaw(int rawValue) {
    // The negative check must come before the cast to an unsigned index, which would turn -1 into
    // a huge one. With five tabs, 4 is the last value accepted and 5 gives none.
    if (rawValue < 0 || rawValue >= static_cast<int>(allSettingsTabs.size())) return std::nullopt;
    return allSettingsTabs[static_cast<std::size_t>(rawValue)];
}

QString settingsTabTitle(SettingsTab tab) {
    switch (tab) {
        case SettingsTab::general:
            return qtr("General");
        case SettingsTab::display:
            return qtr("Display");
        case SettingsTab::users:
            return qtr("Users");
        case SettingsTab::notifications:
            return qtr("Notifications");
        case SettingsTab::integrations:
            return qtr("Integrations");
    }
    return {};
}

std::string_view settingsTabSymbol(SettingsTab tab) {
    switch (tab) {
        case SettingsTab::general:
            return "gearshape";
        case SettingsTab::display:
            return "eye";
        case SettingsTab::users:
            return "person.2";
        case SettingsTab::notifications:
            return "bell.badge";
        case SettingsTab::integrations:
            return "app.connected.to.app.below.fill";
    }
    return {};
}

}  // namespace tolvik
