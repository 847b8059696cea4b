/*
 * Checks the settings tabs as plain data, without a window: conversion from stored numbers, titles
 * and icons, and the selection object that announces a change of tab. Numbers outside the known
 * range must give no tab instead of a wrong one, and the change signal must stay silent when the
 * tab is the same.
 */
#include <QSignalSpy>
#include <QTest>

#include "Tolvik/Common/Icons.h"
#include "Tolvik/Common/SettingsTab.h"
#include "qtsupport/QtTestMain.h"
#include "qtsupport/Screenshots.h"

using namespace tolvik;
using namespace tolvik::testing;

class SettingsTabTest : public QObject {
    Q_OBJECT
private slots:
    void rawValues_data() {
        QTest::addColumn<int>("raw");
        QTest::addColumn<int>("expected");  // -1: no tab
        // The rows sit on both edges of the valid range 0 to 4: -1 and 5 are the nearest values
        // that must be refused.
        QTest::newRow("below") << -1 << -1;
        QTest::newRow("general") << 0 << 0;
        QTest::newRow("integrations") << 4 << 4;
        QTest::newRow("above") << 5 << -1;
    }
    void rawValues() {
        QFETCH(int, raw);
        QFETCH(int, expected);
        auto tab = settingsTabFromRaw(raw);
        QCOMPARE(tab.has_value(), expected >= 0);
        if (tab) QCOMPARE(static_cast<int>(*tab), expected);
    }

    void titlesFollowTheAppliedLanguageAndEveryTabHasAnIcon() {
        useLanguage(AppLanguage::english);
        QCOMPARE(settingsTabTitle(SettingsTab::users), QString("Users"));
        // The title is looked up on each call, so the same tab gives another text as soon as the
        // language changes.
        useLanguage(AppLanguage::simplifiedChinese);
        QCOMPARE(settingsTabTitle(SettingsTab::users), QString::fromUtf8("用户"));
        useLanguage(AppLanguage::english);
        // A tab added to the list without a usable symbol fails here.
        for (auto tab : allSettingsTabs) QVERIFY(!symbolIcon(settingsTabSymbol(tab)).isNull());
    }

    void selectionTellsOnlyRealChanges() {
        SettingsSelection selection;
        QCOMPARE(selection.tab(), SettingsTab::general);
        QSignalSpy spy(&selection, &SettingsSelection::tabChanged);
        selection.setTab(SettingsTab::general);
        QCOMPARE(spy.count(), 0);
        selection.setTab(SettingsTab::users);
        // The repeated call must add no second signal, so the count stays at one.
        selection.setTab(SettingsTab::users);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(selection.tab(), SettingsTab::users);
    }
};

TOLVIK_QTEST_MAIN(SettingsTabTest)
#include "settings_tab_test.moc"
