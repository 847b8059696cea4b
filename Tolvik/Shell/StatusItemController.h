#pragma once

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <optional>

#include "Tolvik/Common/SettingsTab.h"
#include "Tolvik/Shell/MenuBarIcon.h"

namespace tolvik {

class AppDelegate;
class PopoverWindow;
class SettingsWindow;

// Tolvik's place in the panel: the tray icon with its status dot, the popover
// it opens, its menu, and the settings window. A click on the icon opens or
// closes the popover; the context click shows the menu, built anew every time
// it opens (so its update item, users, accounts and checkmark are those of
// that moment). Main thread only; made by the delegate once launching has
// finished and kept for the life of the process.
class StatusItemController final : public QObject {
    Q_OBJECT
public:
    explicit StatusItemController(AppDelegate& app, QObject* parent = nullptr);
    ~StatusItemController() override;

    // A click on the tray icon.
    void clicked(QSystemTrayIcon::ActivationReason reason);
    // Shows the popover (only activates it when it is shown already).
    void showPopover();
    void closePopover();
    // Closes the popover and brings the settings window forward, on `tab` when
    // given (else on the pane it showed last). The window is made once.
    void showSettings(std::optional<SettingsTab> tab);

    // Fills `menu` with the status menu as of now.
    void buildMenu(QMenu& menu);
    // Rebuilds the tray menu soon (once for a burst of changes), or when it
    // closes if it is open.
    void scheduleMenuRebuild();
    // Fills `menu` with one section per signed-in user and the accounts it owns.
    void buildAccountsMenu(QMenu& menu);
    // Draws the icon for the engine's status as of now, unless it shows that
    // status on this panel already.
    void updateIcon();

    QSystemTrayIcon& trayIcon() { return tray_; }
    QMenu& menu() { return menu_; }
    PopoverWindow& popover() { return *popover_; }
    SettingsWindow* settingsWindow() const { return settings_.get(); }
    // The status the icon shows (the last one drawn).
    const MenuBarStatus& shownStatus() const { return shownStatus_; }
    // How many icons were drawn and handed to the panel.
    int iconsDrawn() const { return iconsDrawn_; }

    // Replaces the application's quit (tests).
    void setQuitAction(std::function<void()> quit) { quit_ = std::move(quit); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppDelegate& app_;
    QSystemTrayIcon tray_;
    QMenu menu_;
    std::unique_ptr<PopoverWindow> popover_;
    std::unique_ptr<SettingsWindow> settings_;
    std::function<void()> quit_;
    MenuBarStatus shownStatus_;
    PanelAppearance shownAppearance_ = PanelAppearance::light;
    int iconsDrawn_ = 0;
    bool menuOutdated_ = false;
    bool menuRebuildPosted_ = false;
};

}  // namespace tolvik
