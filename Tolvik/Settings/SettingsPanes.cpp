#include "Tolvik/Settings/SettingsPanes.h"

#include "Tolvik/Settings/NotificationsSettingsView.h"

namespace tolvik {

QWidget* makeSettingsPane(SettingsTab tab, ViewContext& context, QWidget* parent) {
    switch (tab) {
        case SettingsTab::notifications:
            return new NotificationsSettingsView(context, parent);
        case SettingsTab::general:
        case SettingsTab::display:
        case SettingsTab::users:
        case SettingsTab::integrations:
            break;
    }
    return new QWidget(parent);
}

}  // namespace tolvik
