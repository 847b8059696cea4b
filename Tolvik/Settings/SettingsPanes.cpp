#include "Tolvik/Settings/SettingsPanes.h"

namespace tolvik {

QWidget* makeSettingsPane(SettingsTab tab, ViewContext& context, QWidget* parent) {
    (void)context;
    switch (tab) {
        case SettingsTab::general:
        case SettingsTab::display:
        case SettingsTab::users:
        case SettingsTab::notifications:
        case SettingsTab::integrations:
            break;
    }
    return new QWidget(parent);
}

}  // namespace tolvik
