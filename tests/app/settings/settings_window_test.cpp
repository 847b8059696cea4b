/*
 * Checks the settings window as a whole: which tab it opens on, how the sidebar, pane and title
 * follow the selection, and what closing keeps. Tests go through present, where a tab asks for
 * that tab and no value means "wherever the window was". The selection object is the common
 * source, so a change made by present or by the sidebar can be read from it.
 */
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

#include "Tolvik/Settings/SettingsWindow.h"
#include "qtsupport/AppFixture.h"
#include "qtsupport/QtTestMain.h"
#include "qtsupport/Screenshots.h"

using namespace tolvik;
using namespace tolvik::testing;

class SettingsWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { useTestFonts(); }

    void firstOpeningShowsGeneral() {
        AppFixture app;
        SettingsWindow window(app.context);
        window.present(std::nullopt);
        QCOMPARE(window.selection().tab(), SettingsTab::general);
        QCOMPARE(window.windowTitle(), QString("General"));
        QCOMPARE(window.size(), QSize(720, 540));
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        QCOMPARE(window.minimumSize(), window.maximumSize());
    }

    void presentingATabSwitchesPaneAndTitleAndNoTabKeepsIt() {
        AppFixture app;
        SettingsWindow window(app.context);
        window.present(SettingsTab::display);
        QWidget* displayPane = window.currentPane();
        window.present(SettingsTab::users);
        QCOMPARE(window.selection().tab(), SettingsTab::users);
        QVERIFY(window.currentPane() != displayPane);
        // The title follows one event-loop turn later.
        QTRY_COMPARE(window.windowTitle(), QString("Users"));
        QWidget* usersPane = window.currentPane();
        window.present(std::nullopt);
        QCOMPARE(window.selection().tab(), SettingsTab::users);
        // Selecting the selected tab keeps the pane and its state.
        window.present(SettingsTab::users);
        // The same pointer proves that the pane was not rebuilt, so whatever the user had entered
        // there stays.
        QCOMPARE(window.currentPane(), usersPane);
    }

    void sidebarAlwaysKeepsOneTabSelected() {
        AppFixture app;
        SettingsWindow window(app.context);
        window.present(std::nullopt);
        auto* sidebar = window.findChild<QListWidget*>();
        // Row 3 is Notifications. Selecting the item directly shows that the sidebar drives the
        // selection, not just follows it.
        sidebar->item(3)->setSelected(true);
        QCOMPARE(window.selection().tab(), SettingsTab::notifications);
        // A list widget may end up with nothing selected. The window has to put the selection back
        // at once, as no event loop turn runs before the checks.
        sidebar->clearSelection();
        QCOMPARE(window.selection().tab(), SettingsTab::notifications);
        QCOMPARE(sidebar->selectedItems().size(), 1);
        QCOMPARE(sidebar->selectedItems().front()->text(), QString("Notifications"));
    }

    void closingHidesAndReopeningKeepsPlaceAndTab() {
        AppFixture app;
        SettingsWindow window(app.context);
        window.present(SettingsTab::integrations);
        window.move(40, 50);
        // Read back instead of assumed, because a window manager may not put the window exactly
        // where it was asked to.
        const QPoint where = window.pos();
        // The window lives on the stack, so closing must hide it and never delete it.
        window.close();
        QVERIFY(!window.isVisible());
        window.present(std::nullopt);
        QVERIFY(window.isVisible());
        QCOMPARE(window.pos(), where);
        QCOMPARE(window.selection().tab(), SettingsTab::integrations);
    }

    void screenshots() {
        for (auto language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
            useLanguage(language);
            AppFixture app;
            SettingsWindow window(app.context);
            window.present(SettingsTab::users);
            saveScreenshot(window, "settings-window-" + languageSuffix(language));
        }
        useLanguage(AppLanguage::english);
    }
};

TOLVIK_QTEST_MAIN(SettingsWindowTest)
#include "settings_window_test.moc"
