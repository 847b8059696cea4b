/*
 * Maps a settings tab to a newly built pane owned by the given parent.
 */
#include "Tolvik/Settings/SettingsPanes.h"

#include "Tolvik/Settings/DisplaySettingsView.h"
#include "Tolvik/Settings/GeneralSettingsView.h"
#include "Tolvik/Settings/IntegrationsSettingsView.h"
#include "Tolvik/Settings/NotificationsSettingsView.h"
#include "Tolvik/Settings/UsersSettingsView.h"

namespace tolvik {

QWidget* makeSettingsPane(SettingsTab tab, ViewContext& context, QWidget* parent) {
    switch (tab) {
        case SettingsTab::notifications:
            return new NotificationsSettingsView(context, parent);
        case SettingsTab::users:
            return new UsersSettingsView(context, parent);
        case SettingsTab::display:
            return new DisplaySettingsView(context, parent);
        case SettingsTab::general:
            return new GeneralSettingsView(context, parent);
        case SettingsTab::integrations:
            return new IntegrationsSettingsView(context, parent);
    }
    // Reached for a number cast to SettingsTab that matches none of the cases: the caller still
    // gets a widget for its layout. With no default case, compilers can warn when a new tab is not
    // handled.
    return new QWidget(parent);
}

}  // namespace tolvik
