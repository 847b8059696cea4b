#include "Tolvik/Shell/StatusItemController.h"

#include <QApplication>
#include <QEvent>
#include <QMetaObject>

#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Common/Updater.h"
#include "Tolvik/Display/QtText.h"
#include "Tolvik/Display/ShownText.h"
#include "Tolvik/Panel/AccountSwitcherContent.h"
#include "Tolvik/Panel/PopoverView.h"
#include "Tolvik/Panel/PopoverWindow.h"
#include "Tolvik/Settings/SettingsWindow.h"
#include "Tolvik/Shell/AppDelegate.h"
#include "TolvikCore/Engine/EngineFace.h"
#include "TolvikCore/Support/Log.h"

namespace tolvik {

namespace {

// The icon's place on the screen when the panel tells it (X11 trays do;
// StatusNotifier hosts do not, and the popover then opens at the cursor).
std::optional<QRect> iconGeometry(const QSystemTrayIcon& tray) {
    const QRect geometry = tray.geometry();
    if (!geometry.isValid() || geometry.isEmpty()) return std::nullopt;
    return geometry;
}

}  // namespace

StatusItemController::StatusItemController(AppDelegate& app, QObject* parent)
    : QObject(parent),
      app_(app),
      popover_(std::make_unique<PopoverWindow>(app.viewContext())),
      quit_([] { QCoreApplication::quit(); }) {
    tray_.setToolTip(QStringLiteral("Tolvik"));
    tray_.setContextMenu(&menu_);
    menu_.setToolTipsVisible(true);
    // The menu is built when it opens, and opening it closes the popover.
    connect(&menu_, &QMenu::aboutToShow, this, [this] {
        closePopover();
        buildMenu(menu_);
    });
    // Some StatusNotifier panels draw the menu from what they were last sent
    // and never say they are about to show it: it is rebuilt whenever what it
    // shows changes too.
    connect(&menu_, &QMenu::aboutToHide, this, [this] {
        if (menuOutdated_) scheduleMenuRebuild();
    });
    connect(&app_.bridge(), &EngineBridge::propertyChanged, this, [this](EngineProperty property) {
        if (property == EngineProperty::users || property == EngineProperty::accounts ||
            property == EngineProperty::currentAccountID)
            scheduleMenuRebuild();
    });
    connect(&app_.updater(), &Updater::hasPendingUpdateChanged, this,
            &StatusItemController::scheduleMenuRebuild);
    connect(&app_.updater(), &Updater::canCheckForUpdatesChanged, this,
            &StatusItemController::scheduleMenuRebuild);
    connect(&tray_, &QSystemTrayIcon::activated, this, &StatusItemController::clicked);
    connect(&app_.bridge(), &EngineBridge::menuBarStatusChanged, this, &StatusItemController::updateIcon);
    qApp->installEventFilter(this);
    updateIcon();
    buildMenu(menu_);
    tray_.show();
    // Without a tray the application runs on unseen; say where the icon went.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        logNotice(LogCategory::engine,
                  "The desktop shows no tray icons, so Tolvik's icon is not visible (on GNOME, an "
                  "AppIndicator extension shows it). Deep links still open the panel.");
}

StatusItemController::~StatusItemController() {
    qApp->removeEventFilter(this);
}

bool StatusItemController::eventFilter(QObject* watched, QEvent* event) {
    // A new desktop palette may mean a panel of the other brightness.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) updateIcon();
    return QObject::eventFilter(watched, event);
}

void StatusItemController::clicked(QSystemTrayIcon::ActivationReason reason) {
    // The context click is the menu's: the panel shows it.
    if (reason != QSystemTrayIcon::Trigger) return;
    popover_->toggle(iconGeometry(tray_));
}

void StatusItemController::showPopover() {
    popover_->showPopover(iconGeometry(tray_));
}

void StatusItemController::closePopover() {
    popover_->closePopover();
}

void StatusItemController::showSettings(std::optional<SettingsTab> tab) {
    closePopover();
    if (!settings_) settings_ = std::make_unique<SettingsWindow>(app_.viewContext());
    settings_->present(tab);
}

void StatusItemController::updateIcon() {
    const MenuBarStatus status = app_.viewContext().engine.menuBarStatus();
    const PanelAppearance appearance = panelAppearance(QApplication::palette());
    // The status is re-read on every change of its inputs, most of which leave
    // it as it was; a new icon costs a drawing, and on a StatusNotifier panel
    // a file and a round trip to the panel.
    if (iconsDrawn_ > 0 && status == shownStatus_ && appearance == shownAppearance_) return;
    shownStatus_ = status;
    shownAppearance_ = appearance;
    ++iconsDrawn_;
    tray_.setIcon(makeMenuBarIcon(status, appearance));
}

void StatusItemController::scheduleMenuRebuild() {
    menuOutdated_ = true;
    if (menuRebuildPosted_) return;
    menuRebuildPosted_ = true;
    // Posted: one engine change touches several of the inputs at once.
    QMetaObject::invokeMethod(
        this,
        [this] {
            menuRebuildPosted_ = false;
            // An open menu is left as the user sees it; it is rebuilt once it closes.
            if (menu_.isVisible()) return;
            buildMenu(menu_);
        },
        Qt::QueuedConnection);
}

void StatusItemController::buildMenu(QMenu& menu) {
    if (&menu == &menu_) menuOutdated_ = false;
    menu.clear();
    setMenuDisabledLook(menu, false);
    Updater& updater = app_.updater();
    const auto checkForUpdates = [&updater] { updater.checkForUpdates(); };
    if (updater.hasPendingUpdate()) menu.addAction(qtr("Update Available…"), &updater, checkForUpdates);

    QAction* settings = menu.addAction(qtr("Settings"), this, [this] { showSettings(std::nullopt); });
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));

    QAction* check = menu.addAction(qtr("Check for Updates…"), &updater, checkForUpdates);
    check->setEnabled(updater.canCheckForUpdates());
    // A disabled item says why it is disabled.
    check->setToolTip(updater.unavailableReason());

    menu.addSeparator();
    QMenu* accounts = menu.addMenu(qtr("Accounts"));
    accounts->setEnabled(!app_.viewContext().engine.accounts().empty());
    buildAccountsMenu(*accounts);

    menu.addSeparator();
    QAction* quit = menu.addAction(qtr("Quit Tolvik"), this, [this] { quit_(); });
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
}

void StatusItemController::buildAccountsMenu(QMenu& menu) {
    menu.clear();
    // The users' names are disabled items.
    setMenuDisabledLook(menu, true);
    EngineFace& engine = app_.viewContext().engine;
    bool first = true;
    for (const auto& section : AccountSwitcherContent::make(engine).sections) {
        if (!first) menu.addSeparator();
        first = false;
        // The user's name as a disabled item rather than a section title: a
        // panel that shows our menu over D-Bus drops the titles of sections.
        menu.addAction(controlText(section.header))->setEnabled(false);
        for (const auto& item : section.items) {
            QAction* action = menu.addAction(controlText(item.title));
            // Only the current account carries a mark; the others show no
            // empty box beside them.
            action->setCheckable(item.isCurrent);
            action->setChecked(item.isCurrent);
            const std::string accountID = item.accountID;
            connect(action, &QAction::triggered, this,
                    [&engine, accountID] { engine.selectAccount(accountID); });
        }
    }
}

}  // namespace tolvik
