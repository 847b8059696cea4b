/*
 * Drives the notifications settings view over a fixture's engine and checks both directions: a
 * click must reach the engine, and the engine's state must come back as check marks and enabled
 * sections. Users and accounts are seeded before the view is built, so it finds them when it first
 * draws. Switches are found by the text they show, and the system's permission is replaced by a
 * probe function where a test depends on it. The language is shared by the whole process, so the
 * screenshot run puts English back for the text lookups.
 */
#include <QCheckBox>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "Tolvik/Settings/NotificationsSettingsView.h"
#include "TolvikCore/Engine/MonitorEngine.h"
#include "qtsupport/AppFixture.h"
#include "qtsupport/QtTestMain.h"
#include "qtsupport/Screenshots.h"
#include "support/EngineSeeds.h"

using namespace tolvik;
using namespace tolvik::testing;

namespace {

// Compares the raw button text, so an "&" in a name has to be passed doubled. Gives null when no
// switch has that text.
QCheckBox* switchNamed(QWidget& view, const QString& text) {
    for (auto* box : view.findChildren<QCheckBox*>())
        if (box->text() == text) return box;
    return nullptr;
}

// isHidden asks about the label itself, not whether its parents are on screen.
bool showsNoAccounts(QWidget& view) {
    for (auto* label : view.findChildren<QLabel*>())
        if (label->text() == "No Accounts" && !label->isHidden()) return true;
    return false;
}

void seedTwoAccounts(AppFixture& app) {
    seedUser(app.core, "u1");
    seedAccount(app.core, Account{"a1", "Production", "u1", {}});
    seedAccount(app.core, Account{"a2", "General", "u1", {}});
}

}  // namespace

class SettingsNotificationsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { useTestFonts(); }

    // An "&" in an account name is a letter: Alt and the next letter must not
    // mute the account.
    void accountNamesGiveNoShortcuts() {
        AppFixture app;
        seedUser(app.core, "u1");
        seedAccount(app.core, Account{"a1", "R&D", "u1", {}});
        NotificationsSettingsView view(app.context);
        view.setPermissionProbe([] { return true; });
        view.show();
        // Qt reads a single "&" in button text as the mark of a shortcut letter and "&&" as a
        // plain ampersand, so the account "R&D" must carry the text "R&&D".
        QCheckBox* toggle = switchNamed(view, "R&&D");
        QVERIFY(toggle);
        QVERIFY(QKeySequence::mnemonic(toggle->text()).isEmpty());
        // The same rule seen from the keyboard: with an unescaped name, Alt+D would click the
        // switch and mute a1.
        QTest::keyClick(&view, Qt::Key_D, Qt::AltModifier);
        QVERIFY(!app.engine().isMutedAccount("a1"));
    }

    void withoutUsersEverythingIsInactive() {
        AppFixture app;
        NotificationsSettingsView view(app.context);
        view.setPermissionProbe([] { return true; });
        view.show();
        QVERIFY(!view.isEnabled());
        QVERIFY(showsNoAccounts(view));
        QVERIFY(switchNamed(view, "Send notifications"));
    }

    void usersWithoutAccountsKeepTheMainSwitchWorking() {
        AppFixture app;
        seedUser(app.core, "u1");
        NotificationsSettingsView view(app.context);
        view.show();
        QVERIFY(view.isEnabled());
        QVERIFY(showsNoAccounts(view));
        // One click has to end in "off", so this also relies on notifications being on in a new
        // engine.
        switchNamed(view, "Send notifications")->click();
        QVERIFY(!app.engine().notificationsEnabled());
    }

    void accountSwitchesMuteOneAccountAndFollowTheMainSwitch() {
        AppFixture app;
        seedTwoAccounts(app);
        NotificationsSettingsView view(app.context);
        view.show();
        // "General" is an account's own name, shown as Cloudflare gives it.
        auto* general = switchNamed(view, "General");
        QVERIFY(general);
        switchNamed(view, "Production")->click();
        QVERIFY(app.engine().isMutedAccount("a1"));
        QVERIFY(!app.engine().isMutedAccount("a2"));
        // Rebuilt from the engine after muting: positions kept.
        QVERIFY(!switchNamed(view, "Production")->isChecked());
        QVERIFY(switchNamed(view, "General")->isChecked());

        // The main switch greys out the account section but must not touch the accounts' own mute
        // settings. Production stays off and General stays on, so switching back on restores the
        // earlier choice.
        switchNamed(view, "Send notifications")->click();
        auto* section = view.findChild<QGroupBox*>();
        QVERIFY(!section->isEnabled());
        QVERIFY(!switchNamed(view, "Production")->isChecked());
        QVERIFY(switchNamed(view, "General")->isChecked());
        switchNamed(view, "Send notifications")->click();
        // This is the pointer found before the second click, so the group box has to survive a
        // change of the main switch.
        QVERIFY(section->isEnabled());
        QVERIFY(app.engine().isMutedAccount("a1"));
        QVERIFY(!app.engine().isMutedAccount("a2"));
    }

    void warningFollowsThePermissionOnEveryRead() {
        AppFixture app;
        seedTwoAccounts(app);
        // The probe captures this by reference. It is declared before the view so that it outlives
        // it.
        bool allowed = false;
        NotificationsSettingsView view(app.context);
        view.setPermissionProbe([&] { return allowed; });
        view.show();
        QVERIFY(!view.systemAllows());
        // The warning has no name to look up, so it is reached as the parent of the first push
        // button in the view.
        auto* warning = view.findChild<QPushButton*>()->parentWidget();
        QVERIFY(warning->isVisible());
        allowed = true;
        // Nothing tells the view that the probe's answer has changed; it has to ask again.
        view.refreshSystemAllows();  // as on the application's next activation
        QVERIFY(!warning->isVisible());
    }

    void screenshots() {
        for (auto language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
            useLanguage(language);
            AppFixture app;
            seedTwoAccounts(app);
            // With one account muted, the picture shows a switch in each state.
            app.engine().setMutedAccount(true, "a2");
            NotificationsSettingsView view(app.context);
            view.setPermissionProbe([] { return false; });
            view.resize(500, 540);
            view.show();
            saveScreenshot(view, "settings-notifications-denied-" + languageSuffix(language));
        }
        useLanguage(AppLanguage::english);
    }
};

TOLVIK_QTEST_MAIN(SettingsNotificationsTest)
#include "settings_notifications_test.moc"
