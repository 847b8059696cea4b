/*
 * Checks how usage services are ordered, shown and hidden, from the plain order functions up to
 * the settings view. The view tests build a fresh app fixture and a view on its context; those
 * that click or drag then read the result back from the fixture's preferences or engine, so the
 * stored state is covered as well as the widgets. The wrapping layout is measured separately with
 * boxes of fixed size.
 */
#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QPushButton>
#include <QTest>

#include "Tolvik/Display/ServiceOrder.h"
#include "Tolvik/Settings/DisplaySettingsView.h"
#include "Tolvik/Settings/FlowLayout.h"
#include "TolvikCore/Engine/MonitorEngine.h"
#include "qtsupport/AppFixture.h"
#include "qtsupport/QtTestMain.h"
#include "qtsupport/Screenshots.h"

using namespace tolvik;
using namespace tolvik::testing;

namespace {

// Comparing text instead of vectors makes a failed order readable, and puts formatServiceOrder
// under test along with the parser.
QString orderText(const std::vector<UsageService>& order) {
    return QString::fromStdString(formatServiceOrder(order));
}

// A fixed-size stand-in for a checkbox in the wrapping layout.
QWidget* box(QWidget* parent, int width, int height) {
    auto* widget = new QWidget(parent);
    widget->setFixedSize(width, height);
    return widget;
}

}  // namespace

class SettingsDisplayTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { useTestFonts(); }

    void parsingTheStoredOrder_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("parsed");
        // The order used when nothing is stored. In the rows below, recognised names come first as
        // stored, and the services not named follow in this order.
        const QString catalogue = "workers,r2,d1,kv,durableObjects,browserRun,stream";
        QTest::newRow("empty") << "" << catalogue;
        QTest::newRow("two named") << "stream,workers"
                                   << "stream,workers,r2,d1,kv,durableObjects,browserRun";
        // The commas give "Stream", " d1", "kv" and two empty parts. Names must match exactly, so
        // just kv counts, and d1 returns to its catalogue place.
        QTest::newRow("capital and space skipped") << "Stream, d1,,kv,"
                                                   << "kv,workers,r2,d1,durableObjects,browserRun,stream";
        QTest::newRow("unknown skipped") << "queues,d1"
                                         << "d1,workers,r2,kv,durableObjects,browserRun,stream";
        // Duplicates are kept, so the result can be longer than the catalogue: eight entries for
        // seven services.
        QTest::newRow("named twice stays twice") << "d1,d1"
                                                 << "d1,d1,workers,r2,kv,durableObjects,browserRun,stream";
    }
    void parsingTheStoredOrder() {
        QFETCH(QString, stored);
        QFETCH(QString, parsed);
        QCOMPARE(orderText(parseServiceOrder(stored.toStdString())), parsed);
    }

    void movingAService() {
        const auto catalogue = parseServiceOrder("");
        // The moved service takes the target's index. Workers goes from 0 to 2 and lands after d1;
        // d1 moved up to 0 lands before workers.
        QCOMPARE(orderText(movingService(catalogue, UsageService::workers, UsageService::d1)),
                 QString("r2,d1,workers,kv,durableObjects,browserRun,stream"));
        QCOMPARE(orderText(movingService(catalogue, UsageService::d1, UsageService::workers)),
                 QString("d1,workers,r2,kv,durableObjects,browserRun,stream"));
        QCOMPARE(movingService(catalogue, UsageService::kv, UsageService::kv), catalogue);
    }

    void wrappingLayout() {
        QWidget host;
        auto* flow = new FlowLayout(14, 6, &host);
        QCOMPARE(flow->sizeFor(std::nullopt), QSizeF(0, 0));
        // A given width comes back unchanged, even without items; the height alone follows from
        // the content.
        QCOMPARE(flow->sizeFor(120), QSizeF(120, 0));
        flow->addWidget(box(&host, 50, 20));
        flow->addWidget(box(&host, 50, 10));
        flow->addWidget(box(&host, 200, 16));
        // Unlimited: one line.
        QCOMPARE(flow->sizeFor(std::nullopt), QSizeF(50 + 14 + 50 + 14 + 200, 20));
        // 114 fits the first two exactly; the wide one gets a line of its own.
        QCOMPARE(flow->sizeFor(114), QSizeF(114, 20 + 6 + 16));
        flow->setGeometry(QRect(0, 0, 114, 42));
        // The second box starts at 50 + 14, and its height of 10 in a line of 20 leaves 5 above
        // it. The next line starts at 20 + 6.
        QCOMPARE(flow->itemAt(1)->geometry().topLeft(), QPoint(64, 5));  // centred in its line
        QCOMPARE(flow->itemAt(2)->geometry().topLeft(), QPoint(0, 26));
    }

    void textSizeIsStoredAsItsRawValue() {
        AppFixture app;
        DisplaySettingsView view(app.context);
        // The buttons are found by their English labels, so the language must be English here.
        // Medium is the choice while nothing is stored.
        auto buttons = view.findChildren<QPushButton*>();
        QPushButton* medium = nullptr;
        QPushButton* large = nullptr;
        for (auto* button : buttons) {
            if (button->text() == "Medium") medium = button;
            if (button->text() == "Large") large = button;
        }
        QVERIFY(medium && medium->isChecked());
        large->click();
        QCOMPARE(app.preferences.value("panelTextSize").toString(), QString("large"));
        QVERIFY(large->isChecked() && !medium->isChecked());
    }

    void draggingReordersLiveAndDimsOnlyTheDraggedRow() {
        AppFixture app;
        DisplaySettingsView view(app.context);
        view.show();
        QCOMPARE(view.rows().front()->service(), UsageService(UsageService::workers));
        view.beginDrag(UsageService::workers);
        QVERIFY(view.rows().front()->graphicsEffect());
        QVERIFY(!view.rows()[1]->graphicsEffect());
        view.dragEntered(UsageService::workers);  // over itself: nothing stored
        QVERIFY(!app.preferences.contains("usageServiceOrder"));
        view.dragEntered(UsageService::d1);
        QCOMPARE(app.preferences.value("usageServiceOrder").toString(),
                 QString("r2,d1,workers,kv,durableObjects,browserRun,stream"));
        // The rows are fetched again because they have already moved: the order is stored and
        // shown on entering d1, before endDrag.
        QCOMPARE(view.rows()[2]->service(), UsageService(UsageService::workers));
        view.endDrag();
        QVERIFY(!view.dragging());
        for (auto* row : view.rows()) QVERIFY(!row->graphicsEffect());
    }

    void serviceSwitchDisablesItsMetricsKeepingTheirMarks() {
        AppFixture app;
        DisplaySettingsView view(app.context);
        view.show();
        UsageVisibilityRow* kv = nullptr;
        for (auto* row : view.rows())
            if (row->service() == UsageService::kv) kv = row;
        QVERIFY(kv);
        QCheckBox* writes = kv->metricBox("writes");
        QVERIFY(writes);
        // A hidden metric is recorded under service.metric, apart from the hidden services, so
        // switching kv off and on leaves this mark alone.
        writes->click();
        QVERIFY(app.engine().hiddenUsages().contains("kv.writes"));
        kv->serviceSwitch()->click();
        QVERIFY(app.engine().hiddenServices().contains(UsageService::kv));
        QVERIFY(!writes->isEnabled());
        QVERIFY(!writes->isChecked());
        // The same checkbox pointer is used before and after both switch clicks, so the row has to
        // update its boxes in place; recreating them would leave it dangling.
        kv->serviceSwitch()->click();
        QVERIFY(writes->isEnabled());
        QVERIFY(!writes->isChecked());
        QVERIFY(app.engine().hiddenUsages().contains("kv.writes"));
    }

    void everyMetricOfTheCatalogueHasACheckbox() {
        AppFixture app;
        DisplaySettingsView view(app.context);
        for (auto* row : view.rows())
            for (const auto& metric : row->service().usages()) QVERIFY(row->metricBox(metric.metric));
    }

    void screenshots() {
        for (auto language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
            useLanguage(language);
            // Built anew for each language, so both pictures start from the same state.
            AppFixture app;
            app.engine().setHidden(true, UsageService::stream);
            app.engine().setHidden(true, std::string("workers.cpuTime"));
            DisplaySettingsView view(app.context);
            view.resize(499, 540);
            view.show();
            // The drag is left open so that the picture shows the r2 row dimmed, next to a hidden
            // service and a hidden metric.
            view.beginDrag(UsageService::r2);
            saveScreenshot(view, "settings-display-" + languageSuffix(language));
        }
        useLanguage(AppLanguage::english);
    }
};

TOLVIK_QTEST_MAIN(SettingsDisplayTest)
#include "settings_display_test.moc"
