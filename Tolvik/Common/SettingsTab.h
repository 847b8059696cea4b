#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <optional>
#include <string_view>

namespace tolvik {

// The settings panes, in sidebar order; the raw values are stable.
enum class SettingsTab { general = 0, display = 1, users = 2, notifications = 3, integrations = 4 };

inline constexpr std::array<SettingsTab, 5> allSettingsTabs{SettingsTab::general, SettingsTab::display,
                                                            SettingsTab::users, SettingsTab::notifications,
                                                            SettingsTab::integrations};

// The tab of a raw value; none outside 0–4.
std::optional<SettingsTab> settingsTabFromRaw(int rawValue);
// The localized title, looked up in the applied language on every call.
QString settingsTabTitle(SettingsTab tab);
// The symbol name of the tab's sidebar icon (see symbolIcon).
std::string_view settingsTabSymbol(SettingsTab tab);

// The settings window's selected pane. Main thread only. Assigning the tab it
// already holds tells nobody.
class SettingsSelection final : public QObject {
    Q_OBJECT
public:
    explicit SettingsSelection(SettingsTab tab = SettingsTab::general, QObject* parent = nullptr)
        : QObject(parent), tab_(tab) {}

    SettingsTab tab() const { return tab_; }
    void setTab(SettingsTab tab) {
        if (tab == tab_) return;
        tab_ = tab;
        emit tabChanged(tab);
    }

signals:
    void tabChanged(tolvik::SettingsTab tab);

private:
    SettingsTab tab_;
};

}  // namespace tolvik
