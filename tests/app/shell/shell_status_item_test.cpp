// The tray icon's controller: the menu as it is built for each state, the
// accounts submenu, clicks on the icon, the settings window, and the icon
// following the engine's status.

#include <QTcpServer>
#include <QTest>
#include <QToolButton>

#include "DelegateFixture.h"
#include "Tolvik/Common/Updater.h"
#include "Tolvik/Panel/PopoverView.h"
#include "Tolvik/Panel/PopoverWindow.h"
#include "Tolvik/Settings/SettingsWindow.h"
#include "Tolvik/Shell/StatusItemController.h"
#include "qtsupport/Pixels.h"
#include "qtsupport/QtTestMain.h"
#include "qtsupport/Screenshots.h"
#include "support/EngineSeed.h"

using namespace tolvik;
using namespace tolvik::testing;

namespace {

// The visible lines of a menu: "-" for a separator, "✓ " before a checked
// item, "(off) " before a disabled one.
QStringList lines(const QMenu& menu) {
    QStringList result;
    for (QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            // A separator has no text or state worth showing, so it skips the prefixes.
            result << QStringLiteral("-");
            continue;
        }
        QString line = action->text();
        // The check mark goes on first, so an item that is both checked and disabled would read
        // "(off) ✓ Name".
        if (action->isChecked()) line = "✓ " + line;
        if (!action->isEnabled()) line = "(off) " + line;
        result << line;
    }
    return result;
}

// Matches the bare text, without the prefixes lines() adds, and does not look into submenus. The
// first match wins. The tests use the result without a null check, so a renamed item crashes the
// test rather than failing it.
QAction* find(const QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions())
        if (action->text() == text) return action;
    return nullptr;
}

// Adds a controller to a started delegate. Tests that want the menu as the controller keeps it by
// itself must call controller->menu(), not menu() here.
struct StatusFixture : DelegateFixture {
    std::unique_ptr<StatusItemController> controller;
    int quits = 0;
    StatusFixture() {
        // The delegate must be running before the controller is built on it.
        start();
        controller = std::make_unique<StatusItemController>(delegate());
        // Counts instead of quitting, so that triggering "Quit Tolvik" does not end the test
        // program.
        controller->setQuitAction([this] { ++quits; });
    }
    // The controller has to go before the delegate it was built on, which the base class destroys
    // after this body.
    ~StatusFixture() { controller.reset(); }
    // Rebuilds the menu on each call, so look actions up again afterwards rather than keeping
    // pointers from an earlier call.
    QMenu& menu() {
        controller->buildMenu(controller->menu());
        return controller->menu();
    }
};

}  // namespace

// Each slot makes its own StatusFixture, so accounts, flags and windows do not carry over. The
// palette belongs to the whole application and is the exception, which is why cleanup() resets it.
class ShellStatusItemTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        qputenv("XDG_DATA_HOME", QDir::temp().filePath("tolvik-status-item-test").toUtf8());
    }
    // Runs after each slot and each data row, also when a check failed and returned early, so a
    // dark palette cannot leak into the next test.
    void cleanup() { QApplication::setPalette(lightTestPalette()); }

    void theMenuWithoutAccountsOrUpdates() {
        StatusFixture f;
        // The fixture starts with an account of its own; without this the Accounts item would be
        // enabled.
        seed(f.engine()).assign<EngineProperty::accounts>(std::vector<Account>{});
        QCOMPARE(lines(f.menu()), (QStringList{"Settings", "(off) Check for Updates…", "-", "(off) Accounts",
                                               "-", "Quit Tolvik"}));
        // The disabled check says why.
        QVERIFY(!find(f.menu(), "Check for Updates…")->toolTip().isEmpty());
        QCOMPARE(find(f.menu(), "Settings")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
        find(f.menu(), "Quit Tolvik")->trigger();
        QCOMPARE(f.quits, 1);
    }

    void aPendingUpdateComesFirst() {
        StatusFixture f;
        // Both directions are tested: the line appears when the flag rises and is gone again when
        // it falls, which puts Settings back on top.
        f.delegate().updater().setHasPendingUpdate(true);
        QCOMPARE(lines(f.menu()).first(), QStringLiteral("Update Available…"));
        f.delegate().updater().setHasPendingUpdate(false);
        QCOMPARE(lines(f.menu()).first(), QStringLiteral("Settings"));
    }

    void accountsAreListedUnderTheirOwners() {
        StatusFixture f;
        auto& engine = f.engine();
        // A second user who needs to sign in again and also reaches a1.
        f.seedSecondUser("u2@example.com",
                         {{"a1", "Account 1", "u1", {"u2"}}, {"a3", "Account 3", "u2", {}}});

        QMenu accounts;
        f.controller->buildAccountsMenu(accounts);
        // a1 belongs to u1 and is listed once, under its owner, with the second user named as
        // another way to it. The owners' names are disabled actions, which is how the legibility
        // test below finds them.
        QCOMPARE(lines(accounts),
                 (QStringList{"(off) u1@example.com", "✓ Account 1 — also via u2@example.com", "-",
                              "(off) u2@example.com — needs re-authorization", "Account 3"}));
        // Choosing an account goes through to the engine, and the check mark moves only with the
        // rebuild that follows.
        find(accounts, "Account 3")->trigger();
        QCOMPARE(engine.currentAccountID(), std::optional<std::string>("a3"));
        f.controller->buildAccountsMenu(accounts);
        // Index 4 comes after the first title, Account 1, the separator and the second title.
        QCOMPARE(lines(accounts)[4], QStringLiteral("✓ Account 3"));
        QVERIFY(find(f.menu(), "Accounts")->isEnabled());
    }

    // The users' names over their accounts are titles: as legible as the
    // accounts, in a light and a dark palette.
    void accountTitlesAreLegible_data() { addPaletteRows(); }
    void accountTitlesAreLegible() {
        QFETCH(bool, dark);
        // Set before the menu is made, so it is styled with this row's palette from the start.
        QApplication::setPalette(testPalette(dark));
        StatusFixture f;
        f.seedSecondUser("u2@example.com", {{"a1", "Account 1", "u1", {"u2"}}, {"a3", "Account 3", "u2", {}}});
        QMenu accounts;
        f.controller->buildAccountsMenu(accounts);
        accounts.popup(QPoint(0, 0));
        // The menu must be on screen and laid out before its pixels and row positions are read.
        QVERIFY(QTest::qWaitForWindowExposed(&accounts));
        const QImage image = accounts.grab().toImage();
        int titles = 0;
        for (QAction* action : accounts.actions()) {
            // What is left after this line is a title: disabled, but not a separator.
            if (action->isSeparator() || action->isEnabled()) continue;
            ++titles;
            const QRect row = accounts.actionGeometry(action);
            // The commonest colour of the row is taken as its background, and the pixel that
            // differs most from it as the text. The limit of 4.5 is the WCAG AA minimum for normal
            // text.
            const double contrast = strongestContrast(image, row, commonestColour(image, row));
            QVERIFY2(contrast >= 4.5, qPrintable(QStringLiteral("%1: %2").arg(action->text()).arg(contrast)));
        }
        // Without this count the loop would pass if it had found no title at all.
        QCOMPARE(titles, 2);
        accounts.close();
    }

    // A panel that never announces the menu still shows it as it is now: the
    // menu follows the account choice, the users and a pending update.
    void theMenuFollowsItsInputsWithoutBeingOpened() {
        StatusFixture f;
        f.seedSecondUser("u2@example.com", {{"a1", "Account 1", "u1", {}}, {"a3", "Account 3", "u2", {}}});
        // Lets pending events run before the menu is read. The test never calls f.menu(), which
        // would rebuild the menu itself and hide a controller that failed to follow.
        QApplication::processEvents();
        QMenu* accounts = find(f.controller->menu(), "Accounts")->menu();
        QVERIFY(accounts);
        QCOMPARE(lines(*accounts),
                 (QStringList{"(off) u1@example.com", "✓ Account 1", "-",
                              "(off) u2@example.com — needs re-authorization", "Account 3"}));

        f.engine().selectAccount("a3");
        QApplication::processEvents();
        // Fetched again because an update may have replaced the submenu, leaving the earlier
        // pointer dangling.
        accounts = find(f.controller->menu(), "Accounts")->menu();
        QCOMPARE(lines(*accounts)[1], QStringLiteral("Account 1"));
        QCOMPARE(lines(*accounts)[4], QStringLiteral("✓ Account 3"));

        f.delegate().updater().setHasPendingUpdate(true);
        QApplication::processEvents();
        QCOMPARE(lines(f.controller->menu()).first(), QStringLiteral("Update Available…"));
    }

    void clicksToggleThePopover() {
        StatusFixture f;
        auto& popover = f.controller->popover();
        // The same click opens a hidden popover and closes a shown one.
        f.controller->clicked(QSystemTrayIcon::Trigger);
        QVERIFY(popover.isShown());
        f.controller->clicked(QSystemTrayIcon::Trigger);
        QVERIFY(!popover.isShown());
        // The context click belongs to the menu.
        f.controller->clicked(QSystemTrayIcon::Context);
        QVERIFY(!popover.isShown());
        // Opening the menu closes an open popover.
        f.controller->showPopover();
        QVERIFY(popover.isShown());
        // Emitted by hand, standing in for a panel that opens the menu.
        emit f.controller->menu().aboutToShow();
        QVERIFY(!popover.isShown());
    }

    void theSettingsWindowIsMadeOnceAndKeepsItsPane() {
        StatusFixture f;
        f.controller->showPopover();
        f.controller->showSettings(SettingsTab::integrations);
        SettingsWindow* window = f.controller->settingsWindow();
        QVERIFY(window);
        QVERIFY(!f.controller->popover().isShown());
        QCOMPARE(window->selection().tab(), SettingsTab::integrations);
        // Closing must not destroy the window: the same pointer is expected back below, still on
        // the integrations pane, although the menu item names no pane.
        window->close();
        find(f.menu(), "Settings")->trigger();
        QCOMPARE(f.controller->settingsWindow(), window);
        QCOMPARE(window->selection().tab(), SettingsTab::integrations);
        QVERIFY(window->isVisible());
    }

    void theSettingsFooterChecksForUpdatesWhenItCan() {
        StatusFixture f;
        // This build has no update feed: the button is off and says why.
        f.controller->showSettings(std::nullopt);
        QToolButton* button = f.controller->settingsWindow()->checkForUpdatesButton();
        QVERIFY(!button->isEnabled());
        QCOMPARE(button->toolTip(), f.delegate().updater().unavailableReason());
        QVERIFY(!button->toolTip().isEmpty());

        // With a feed (here one that refuses the connection) a click starts the
        // user's check; the button is off until the check has answered.
        QTcpServer closed;
        // Listening on a free port and closing again gives a port where, most likely, nobody
        // answers, so the check fails quickly with a connection error.
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QUrl feed(QString("http://127.0.0.1:%1/feed.json").arg(closed.serverPort()));
        closed.close();
        // With automatic checks off, the one result presented below can only come from the click.
        f.preferences.setValue("automaticallyChecksForUpdates", false);
        Updater updater(f.preferences, feed, "1.0.0");
        std::vector<Updater::CheckResult> presented;
        updater.setPresenter([&](const Updater::CheckResult& result) { presented.push_back(result); });
        // A copy of the delegate's context with only the updater swapped. The window is declared
        // after the updater it points to and is therefore destroyed first.
        ViewContext context = f.delegate().viewContext();
        context.updater = &updater;
        SettingsWindow window(context);
        window.show();
        QToolButton* check = window.checkForUpdatesButton();
        QVERIFY(check->isEnabled());
        QVERIFY(check->toolTip().isEmpty());
        check->click();
        QVERIFY(!check->isEnabled());
        // Runs the event loop until the answer arrives. The button is then checked without further
        // waiting: it must be on again once the result has been presented.
        QTRY_COMPARE(presented.size(), std::size_t(1));
        QVERIFY(presented[0].userInitiated);
        QVERIFY(!presented[0].error.isEmpty());
        QVERIFY(check->isEnabled());
    }

    void theIconFollowsTheEngine() {
        StatusFixture f;
        auto& engine = f.engine();
        QCOMPARE(f.controller->shownStatus(), MenuBarStatus{});
        seed(engine).assign<EngineProperty::unseenFailures>(std::set<std::string>{"build-b1"});
        // Read straight after the change, with no events processed in between, so the status has
        // to follow at once.
        QVERIFY(f.controller->shownStatus().hasUnseenFailure);
        QCOMPARE(f.controller->trayIcon().toolTip(), QStringLiteral("Tolvik"));
        QVERIFY(!f.controller->trayIcon().icon().isNull());

        // Changes that leave the status as it is draw nothing new.
        const int drawn = f.controller->iconsDrawn();
        seed(engine).assign<EngineProperty::mutedAccountIDs>(std::set<std::string>{"a9"});
        // Going from one unseen failure to two keeps hasUnseenFailure true, so the icon stays the
        // same.
        seed(engine).assign<EngineProperty::unseenFailures>(std::set<std::string>{"build-b1", "build-b2"});
        QCOMPARE(f.controller->iconsDrawn(), drawn);
        seed(engine).assign<EngineProperty::unseenFailures>(std::set<std::string>{});
        // Exactly one more drawing: the last failure was seen and the dot goes away.
        QCOMPARE(f.controller->iconsDrawn(), drawn + 1);
        QCOMPARE(f.controller->shownStatus(), MenuBarStatus{});
    }
};

// The moc output is included after the class because a Q_OBJECT class declared in a .cpp file
// needs its generated code in the same file.
TOLVIK_QTEST_MAIN(ShellStatusItemTest)
#include "shell_status_item_test.moc"
