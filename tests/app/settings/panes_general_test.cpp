/*
 * Operates the General settings pane as a user would and checks what it shows, stores and asks
 * for. Each test builds an `AppFixture`, hands its context to the view and then injects what it
 * needs, such as the launch language, a fake login item or a relaunch callback. The language tests
 * compare two values, the choice in the preferences and the language the process was launched
 * with, because a restart is offered only while they differ. Controls are found by their visible
 * text, so English has to be in use before a view is built.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "Tolvik/Common/LaunchLanguage.h"
#include "Tolvik/Common/Updater.h"
#include "Tolvik/Settings/GeneralSettingsView.h"
#include "Tolvik/Settings/SettingsWindow.h"
#include "qtsupport/AppFixture.h"
#include "qtsupport/QtTestMain.h"
#include "qtsupport/Screenshots.h"

using namespace tolvik;
using namespace tolvik::testing;

namespace {

// Holds a list of language codes, such as "zh-Hans" followed by "en". Following the system is
// stored as no value at all.
const QString languagesKey = QStringLiteral("AppleLanguages");

// Returns the first switch with exactly this text. A missing one ends the whole run through
// `qFatal`, so callers use the result without a null check.
QCheckBox* switchNamed(QWidget& view, const QString& text) {
    for (auto* box : view.findChildren<QCheckBox*>())
        if (box->text() == text) return box;
    qFatal("no switch %s", qPrintable(text));
}

// Picks an entry of the language menu as a person would (the picker's own
// filling does not count as a choice).
void pick(QWidget& view, const QString& label) {
    auto* picker = view.findChild<QComboBox*>();
    const int index = picker->findText(label);
    // A failure here leaves only this helper: it is recorded, but the calling test goes on.
    QVERIFY(index >= 0);
    // Qt emits `activated` only for a choice by the user, so setting the index alone would not
    // count as one. The index goes first, so that a slot reading the picker finds the new entry.
    picker->setCurrentIndex(index);
    emit picker->activated(index);
}

QString shownLanguage(QWidget& view) {
    return view.findChild<QComboBox*>()->currentText();
}

// A login item that the desktop leaves waiting for approval (or grants).
struct FakeLoginItem {
    bool enabled = false;
    bool grants = true;
    QList<bool> requests;
    // Both closures keep this object's address, so it must outlive the view that gets them. The
    // tests declare it before the view, which is then destroyed first.
    LoginItem item() {
        return {[this] { return enabled; },
                [this](bool on) {
                    // Noted before the grant is looked at, so a refused request counts too.
                    requests << on;
                    if (grants) enabled = on;
                }};
    }
};

}  // namespace

class PanesGeneralTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        useTestFonts();
        useLanguage(AppLanguage::english);
    }

    void theStoredChoiceSelectsTheLanguage_data() {
        // A QVariant can be invalid, which keeps "nothing stored" apart from a stored empty list.
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("nothing stored") << QVariant() << "Follow System";
        QTest::newRow("English") << QVariant(QStringList{"en"}) << "English";
        QTest::newRow("Chinese first")
            << QVariant(QStringList{"zh-Hans", "en"}) << QString::fromUtf8("简体中文");
        // Codes are not shortened to their language: "en-US" is not taken for "en", so the picker
        // falls back to Follow System.
        QTest::newRow("regional English") << QVariant(QStringList{"en-US"}) << "Follow System";
        QTest::newRow("another language") << QVariant(QStringList{"de"}) << "Follow System";
        QTest::newRow("empty list") << QVariant(QStringList{}) << "Follow System";
    }
    void theStoredChoiceSelectsTheLanguage() {
        QFETCH(QVariant, stored);
        QFETCH(QString, shown);
        AppFixture app;
        // The row without a value must leave the key absent, not store an invalid one.
        if (stored.isValid()) app.preferences.setValue(languagesKey, stored);
        GeneralSettingsView view(app.context);
        // Launch language and stored choice are the same here, so no row may offer a restart.
        view.setLaunchLanguage(storedAppLanguage(app.preferences));
        QCOMPARE(shownLanguage(view), shown);
        QVERIFY(!view.isRestartOffered());
        // Showing the pane writes nothing: another program's value stays.
        QCOMPARE(app.preferences.value(languagesKey), stored);
    }

    void pickingALanguageStoresItAndOffersARestart_data() {
        QTest::addColumn<int>("launch");
        QTest::addColumn<QStringList>("picks");
        QTest::addColumn<QVariant>("storedAfter");
        QTest::addColumn<bool>("restartOffered");
        const QString chinese = QString::fromUtf8("简体中文");
        QTest::newRow("system, then English")
            << int(AppLanguage::system) << QStringList{"English"} << QVariant(QStringList{"en"}) << true;
        // Picking English stores "en" and differs from the launch. Going back removes the key and
        // matches the launch again, so the offer is withdrawn.
        QTest::newRow("system, English, back to system")
            << int(AppLanguage::system) << QStringList{"English", "Follow System"} << QVariant() << false;
        QTest::newRow("English, then Chinese")
            << int(AppLanguage::english) << QStringList{chinese} << QVariant(QStringList{"zh-Hans"}) << true;
        QTest::newRow("English, Chinese, English again")
            << int(AppLanguage::english) << QStringList{chinese, "English"} << QVariant(QStringList{"en"})
            << false;
        // Nothing is left in the preferences, yet a restart is due: the process still runs in
        // Chinese.
        QTest::newRow("Chinese, then system")
            << int(AppLanguage::simplifiedChinese) << QStringList{"Follow System"} << QVariant() << true;
    }
    void pickingALanguageStoresItAndOffersARestart() {
        QFETCH(int, launch);
        QFETCH(QStringList, picks);
        QFETCH(QVariant, storedAfter);
        QFETCH(bool, restartOffered);
        AppFixture app;
        storeAppLanguage(app.preferences, AppLanguage(launch));
        GeneralSettingsView view(app.context);
        view.setLaunchLanguage(AppLanguage(launch));
        for (const QString& label : picks) pick(view, label);
        QCOMPARE(app.preferences.value(languagesKey), storedAfter);
        QCOMPARE(view.isRestartOffered(), restartOffered);
        // Written through to the file a relaunched process reads (where a
        // list of one reads back as its one text).
        QSettings onDisk(app.folder.filePath("preferences.ini"), QSettings::IniFormat);
        // Checked separately because a removed key and an empty list both read back as an empty
        // list in the next comparison.
        QCOMPARE(onDisk.contains(languagesKey), storedAfter.isValid());
        QCOMPARE(onDisk.value(languagesKey).toStringList(), storedAfter.toStringList());

        // The pane made afresh (another tab and back) shows the same.
        GeneralSettingsView again(app.context);
        // Still the language of the launch and not the one picked: a new pane has to work out the
        // offer again from this and the preferences.
        again.setLaunchLanguage(AppLanguage(launch));
        QCOMPARE(shownLanguage(again), picks.last());
        QCOMPARE(again.isRestartOffered(), restartOffered);
    }

    void restartNowRelaunchesOnce_data() {
        QTest::addColumn<bool>("starts");
        QTest::newRow("the new instance starts") << true;
        QTest::newRow("it cannot be started") << false;
    }
    void restartNowRelaunchesOnce() {
        QFETCH(bool, starts);
        AppFixture app;
        GeneralSettingsView view(app.context);
        // Launched on the system's language, so that picking English below is a change and brings
        // up the button.
        view.setLaunchLanguage(AppLanguage::system);
        int relaunches = 0;
        // The return value tells the pane whether the new instance started.
        view.setRelaunch([&] {
            ++relaunches;
            return starts;
        });
        // Children of a window that was never shown are not visible, so the check on the button
        // needs this.
        view.show();
        pick(view, "English");
        QPushButton* restart = nullptr;
        for (auto* button : view.findChildren<QPushButton*>())
            if (button->text() == "Restart Now") restart = button;
        QVERIFY(restart && restart->isVisible());
        restart->click();
        QCOMPARE(relaunches, 1);
        // Started: no second relaunch. Failed: the offer stays to try again.
        QCOMPARE(restart->isEnabled(), !starts);
        // True in both rows, since this process still runs in its old language even when another
        // has started.
        QVERIFY(view.isRestartOffered());
    }

    void theLoginSwitchEndsOnTheRealState_data() {
        QTest::addColumn<bool>("grants");
        QTest::addColumn<bool>("shownAfter");
        QTest::newRow("registered") << true << true;
        QTest::newRow("left waiting for approval") << false << false;
    }
    void theLoginSwitchEndsOnTheRealState() {
        QFETCH(bool, grants);
        QFETCH(bool, shownAfter);
        AppFixture app;
        FakeLoginItem login;
        login.grants = grants;
        GeneralSettingsView view(app.context);
        view.setLoginItem(login.item());
        view.show();
        auto* toggle = switchNamed(view, "Open Tolvik at login");
        QVERIFY(!toggle->isChecked());
        toggle->click();
        // Exactly one request to switch on, whether or not it is granted.
        QCOMPARE(login.requests, QList<bool>{true});
        // When the request is left waiting, the click has checked the box but the real state is
        // still off, so the box must go back to unchecked.
        QCOMPARE(toggle->isChecked(), shownAfter);
        // Changed elsewhere (the autostart entry removed by hand): read again
        // each time the pane comes on screen, without asking for a change.
        login.enabled = !login.enabled;
        view.hide();
        view.show();
        QCOMPARE(toggle->isChecked(), login.enabled);
        // Bringing the box up to date must not pass for a click, which would add a second request.
        QCOMPARE(login.requests.size(), 1);
    }

    void updateSwitchesAreTheUpdatersFlags() {
        AppFixture app;
        Updater updater(app.preferences, QUrl("https://updates.example/appcast.json"), "1.0.0");
        // Set before the view is built from the context. The updater is declared ahead of the view
        // and so outlives it.
        app.context.updater = &updater;
        GeneralSettingsView view(app.context);
        auto* automatic = switchNamed(view, "Check for updates automatically");
        auto* beta = switchNamed(view, "Get beta updates");
        // With nothing stored, automatic checks start on and beta updates off.
        QVERIFY(automatic->isChecked());
        QVERIFY(!beta->isChecked());
        beta->click();
        QVERIFY(updater.receivesBetaUpdates());
        QCOMPARE(app.preferences.value("receivesBetaUpdates").toBool(), true);
        automatic->click();
        QVERIFY(!updater.automaticallyChecksForUpdates());
        // Neither switch disables the other.
        QVERIFY(beta->isEnabled() && automatic->isEnabled());
        // Changes made through the updater show at once.
        updater.setReceivesBetaUpdates(false);
        updater.setAutomaticallyChecksForUpdates(true);
        QVERIFY(!beta->isChecked());
        QVERIFY(automatic->isChecked());
    }

    // A build without an update feed never checks: its switches say so
    // instead of showing a promise that is never kept.
    void aBuildThatCannotCheckShowsTheSwitchesOffWithTheReason() {
        AppFixture app;
        Updater updater(app.preferences, QUrl(), "1.0.0");
        // The flag itself is on, so the unchecked switch below can only come from the missing
        // feed.
        QVERIFY(updater.automaticallyChecksForUpdates());
        app.context.updater = &updater;
        GeneralSettingsView view(app.context);
        view.show();
        auto* automatic = switchNamed(view, "Check for updates automatically");
        auto* beta = switchNamed(view, "Get beta updates");
        QVERIFY(!automatic->isEnabled() && !automatic->isChecked());
        QVERIFY(!beta->isEnabled());
        bool reasonShown = false;
        for (auto* label : view.findChildren<QLabel*>())
            reasonShown |= label->isVisible() && label->text() == updater.unavailableReason();
        // Without this, an empty reason would match any visible label that has no text.
        QVERIFY(!updater.unavailableReason().isEmpty());
        QVERIFY(reasonShown);
        // The stored choice is kept for a build that can check.
        QVERIFY(updater.automaticallyChecksForUpdates());
    }

    void screenshots() {
        for (auto language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
            // Comes before the widgets are built, so that they take their texts in this language.
            useLanguage(language);
            AppFixture app;
            Updater updater(app.preferences, QUrl(), "1.0.0");
            app.context.updater = &updater;
            FakeLoginItem login;
            login.enabled = true;
            storeAppLanguage(app.preferences, language);
            GeneralSettingsView view(app.context);
            view.setLoginItem(login.item());
            view.setLaunchLanguage(language);
            view.resize(500, 540);
            view.show();
            saveScreenshot(view, "settings-general-" + languageSuffix(language));
            // Picks the language that is not the launch one, so the second picture includes the
            // restart offer.
            pick(view, language == AppLanguage::english ? QString::fromUtf8("简体中文") : "English");
            saveScreenshot(view, "settings-general-restart-" + languageSuffix(language));

            SettingsWindow window(app.context);
            window.present(SettingsTab::general);
            saveScreenshot(window, "settings-window-general-" + languageSuffix(language));
            window.present(SettingsTab::integrations);
            // The new pane's scroll area settles over a few posted layout passes.
            QTest::qWait(100);
            saveScreenshot(window, "settings-window-integrations-" + languageSuffix(language));
        }
        // Puts back the language that `initTestCase` chose, which the lookups by English text rely
        // on.
        useLanguage(AppLanguage::english);
    }
};

TOLVIK_QTEST_MAIN(PanesGeneralTest)
#include "panes_general_test.moc"
