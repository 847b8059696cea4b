/*
 * Builds the Notifications pane and answers whether the desktop can show notifications at all. The
 * engine holds the settings: a click on a switch writes to the engine, and the engine's property
 * changes come back through the bridge to render() or renderAccounts(), which copy its state into
 * the switches. Both block the switches' signals while they do so, which keeps that loop from
 * feeding itself. The warning takes a separate path: refreshSystemAllows() asks the probe when the
 * pane is shown and when the application becomes active.
 */
#include "Tolvik/Settings/NotificationsSettingsView.h"

#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "Tolvik/Common/EngineBridge.h"
#include "Tolvik/Common/Icons.h"
#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Common/ViewContext.h"
#include "Tolvik/Display/QtText.h"
#include "Tolvik/Display/ShownText.h"
#include "Tolvik/Display/StatusPalette.h"
#include "TolvikCore/Engine/EngineFace.h"

namespace tolvik {

namespace {
const QString notificationService = QStringLiteral("org.freedesktop.Notifications");
}  // namespace

// Counts a server that is running as well as one the bus could start. Without a session bus, or
// with an invalid reply from it, the result is false, so the pane warns rather than assuming that
// notifications work.
bool desktopAllowsNotifications() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    if (bus.interface()->isServiceRegistered(notificationService)) return true;
    // Nobody owns the name yet, but a server may be installed that the bus starts on demand; such
    // names are listed here. The call blocks until the bus replies.
    const QDBusReply<QStringList> activatable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
    return activatable.isValid() && activatable.value().contains(notificationService);
}

bool openDesktopNotificationSettings() {
    // Fixed programs and arguments only: nothing here comes from outside.
    const std::pair<const char*, QStringList> programs[] = {
        {"gnome-control-center", {QStringLiteral("notifications")}},
        {"systemsettings", {QStringLiteral("kcm_notifications")}},
        {"xfce4-notifyd-config", {}},
    };
    // The first program that is both installed and started wins, so with several of them present
    // the order above decides. findExecutable() gives an empty path for a program it cannot find,
    // and a failed start moves on to the next entry.
    for (const auto& [program, arguments] : programs) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(program));
        if (!path.isEmpty() && QProcess::startDetached(path, arguments)) return true;
    }
    return false;
}

NotificationsSettingsView::NotificationsSettingsView(ViewContext& context, QWidget* parent)
    : QWidget(parent), context_(context), probe_(desktopAllowsNotifications) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);

    warning_ = new QWidget(this);
    auto* warningRow = new QHBoxLayout(warning_);
    warningRow->setContentsMargins(0, 0, 0, 0);
    auto* warningIcon = new QLabel(warning_);
    warningIcon->setPixmap(symbolIcon("exclamationmark.triangle.fill").pixmap(16, 16));
    warningRow->addWidget(warningIcon);
    auto* warningText =
        new QLabel(qtr("Notifications for Tolvik are turned off in System Settings."), warning_);
    warningText->setWordWrap(true);
    setTextColor(warningText, windowColours(warningText->palette()).text(StatusColour::orange));
    warningRow->addWidget(warningText, 1);
    auto* openSettings = new QPushButton(qtr("Open System Settings"), warning_);
    warningRow->addWidget(openSettings);
    layout->addWidget(warning_);

    sendNotifications_ = new QCheckBox(qtr("Send notifications"), this);
    layout->addWidget(sendNotifications_);

    accountsSection_ = new QGroupBox(qtr("Notify these accounts"), this);
    accountsLayout_ = new QVBoxLayout(accountsSection_);
    layout->addWidget(accountsSection_);
    layout->addStretch();

    connect(openSettings, &QPushButton::clicked, this, [] { openDesktopNotificationSettings(); });
    connect(sendNotifications_, &QCheckBox::toggled, this,
            [this](bool on) { context_.engine.setNotificationsEnabled(on); });
    // Users and the global setting affect the whole pane, accounts and mutes just the list of
    // switches.
    connect(&context_.bridge, &EngineBridge::propertyChanged, this, [this](EngineProperty property) {
        switch (property) {
            case EngineProperty::users:
            case EngineProperty::notificationsEnabled:
                render();
                break;
            case EngineProperty::accounts:
            case EngineProperty::mutedAccountIDs:
                renderAccounts();
                break;
            default:
                break;
        }
    });
    // The user may change the desktop's settings in another program and come back with the pane
    // visible all the while, so no showEvent() would follow.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) refreshSystemAllows();
    });
    render();
    renderAccounts();
    // Hidden until the first showEvent() runs the probe. Leaving the probe out of the constructor
    // lets setPermissionProbe() replace it before the session bus is asked.
    warning_->setVisible(false);
}

// The new probe is not run here; it takes effect at the next refreshSystemAllows().
void NotificationsSettingsView::setPermissionProbe(std::function<bool()> probe) {
    probe_ = std::move(probe);
}

void NotificationsSettingsView::refreshSystemAllows() {
    // An empty function counts as permission given, which keeps the warning hidden.
    systemAllows_ = probe_ ? probe_() : true;
    warning_->setVisible(!systemAllows_);
}

void NotificationsSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshSystemAllows();
}

void NotificationsSettingsView::render() {
    const auto& engine = context_.engine;
    // With no users signed in the whole pane is disabled, whatever the switches say.
    setEnabled(!engine.users().empty());
    {
        // setChecked() emits toggled when the value changes, and the handler would write the value
        // just read back into the engine.
        QSignalBlocker block(sendNotifications_);
        sendNotifications_->setChecked(engine.notificationsEnabled());
    }
    accountsSection_->setEnabled(engine.notificationsEnabled());
}

void NotificationsSettingsView::renderAccounts() {
    const auto& engine = context_.engine;
    std::vector<std::pair<std::string, std::string>> shown;
    for (const auto& account : engine.accounts()) shown.emplace_back(account.id, account.name);
    // A switch's own click mutes its account, which tells this view again: the
    // switches are updated in place then, never destroyed inside their click.
    if (!shownAccounts_ || *shownAccounts_ != shown) {
        shownAccounts_ = shown;
        accountSwitches_.clear();
        // takeAt() hands over the layout item but not its widget, so the two are released
        // separately.
        while (QLayoutItem* item = accountsLayout_->takeAt(0)) {
            if (QWidget* widget = item->widget()) {
                widget->hide();
                widget->deleteLater();
            }
            delete item;
        }
        if (shown.empty()) {
            auto* none = new QLabel(qtr("No Accounts"), accountsSection_);
            setSecondaryTextColor(none);
            accountsLayout_->addWidget(none);
        }
        for (const auto& [id, name] : shown) {
            // Account names are Cloudflare's: an "&" in one is a letter, not a shortcut.
            auto* toggle = new QCheckBox(controlText(toQString(name)), accountsSection_);
            // The switch means "notify" while the engine stores "muted", so the value is flipped:
            // checking it calls setMutedAccount(false, id). The id is copied into the handler
            // because the list it comes from is local to this call.
            connect(toggle, &QCheckBox::toggled, this,
                    [this, id = id](bool on) { context_.engine.setMutedAccount(!on, id); });
            accountsLayout_->addWidget(toggle);
            accountSwitches_.emplace_back(id, toggle);
        }
    }
    for (const auto& [id, toggle] : accountSwitches_) {
        QSignalBlocker block(toggle);
        toggle->setChecked(!engine.isMutedAccount(id));
    }
}

}  // namespace tolvik
