/*
 * Drives the popover's list of Workers with their Builds and Deployments and checks what it shows,
 * how tall it gets and where it scrolls. Each test makes a DeploymentsFixture, puts Workers into
 * its engine with seedWorkers(), builds a DeploymentsView on the fixture's context and then
 * changes the engine, the router's highlight or the fixture's clock. The view has to pick up such
 * changes by itself. Checks of positions and sizes need layOut() first, and the fixture is
 * declared before the view so that it is destroyed after it.
 */
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QTest>

#include "DeploymentsFixture.h"
#include "PanelViewTestCase.h"
#include "Tolvik/Panel/ActivityRow.h"
#include "Tolvik/Panel/DeploymentsView.h"
#include "Tolvik/Panel/FittedScrollView.h"
#include "Tolvik/Panel/PopoverContent.h"
#include "Tolvik/Panel/WorkerRow.h"
#include "TolvikCore/Engine/MonitorEngine.h"
#include "qtsupport/QtTestMain.h"
#include "qtsupport/Screenshots.h"
#include "support/EngineSeed.h"

using namespace tolvik;
using namespace tolvik::testing;

namespace {

// The names come in the order of view.rows(), so one comparison checks which Workers are listed
// and how they are sorted.
QStringList rowNames(const DeploymentsView& view) {
    QStringList names;
    for (WorkerRow* row : view.rows()) names << row->header().name;
    return names;
}

// isVisibleTo() asks whether a label would show if the widget itself were shown. Tests can thus
// read the placeholder of a view that was never put on screen, while labels hidden inside it are
// left out.
QStringList labelTexts(QWidget& widget) {
    QStringList texts;
    for (auto* label : widget.findChildren<QLabel*>())
        if (label->isVisibleTo(&widget) && !label->text().isEmpty()) texts << label->text();
    return texts;
}

// `count` Workers of a1 named w00, w01, …, each with three activities; w00 newest.
std::vector<Worker> manyWorkers(Date now, int count) {
    std::vector<Worker> workers;
    for (int i = 0; i < count; ++i) {
        // Workers lie a minute apart and one Worker's entries span only ten seconds, so histories
        // do not overlap. For i = 2 the entries are 180, 185 and 190 seconds old.
        const Date t = now - 60.0 * (i + 1);
        // The name is padded to two digits, the activity numbers are not: i = 7 gives w07 with b7,
        // a7 and d7.
        workers.push_back(seededWorker("a1", QStringLiteral("w%1").arg(i, 2, 10, QChar('0')).toStdString(),
                                       {makeBuild("b" + std::to_string(i), Build::Status::succeeded, t),
                                        makeBuild("a" + std::to_string(i), Build::Status::failed, t - 5),
                                        makeDeployment("d" + std::to_string(i), t - 10, {})}));
    }
    return workers;
}

// The list of the screenshots: Builds and Deployments of every kind, a Worker
// with long texts in its history, a long muted name, a Worker without history.
// `extraWorkers` more (see manyWorkers) make it longer.
void seedShowcase(DeploymentsFixture& f, int extraWorkers = 0) {
    const Date t = f.now();
    // The newest extra Worker is 3660 seconds old, behind the showcase's entries of the last half
    // hour.
    std::vector<Worker> extra = manyWorkers(t - 3600, extraWorkers);
    const std::string hash = "9f3c2a17be4410d2";
    // Each history is written newest first. The ages run from 20 seconds to nine days, so the rows
    // have to show short and long spans.
    seedWorkers(
        f.app.core, "a1",
        {seededWorker("a1", "checkout-api",
                      {makeBuild("b7", Build::Status::building, t - 75,
                                 {.startedAfter = 5,
                                  .branch = "main",
                                  .commitHash = hash,
                                  .commitMessage = "Speed up the cart totals",
                                  .author = "ada"}),
                       makeDeployment("d6", t - 3 * 3600, Deployment::Source::Kind::wrangler,
                                      "  Release 2.4  \n", "ada@example.com"),
                       makeBuild("b5", Build::Status::failed, t - 26 * 3600,
                                 {.startedAfter = 3,
                                  .stoppedAfter = 7205,
                                  .branch = "feature/very-long-branch-name",
                                  .commitHash = hash,
                                  .author = "grace"}),
                       makeBuild("b4", Build::Status::cancelled, t - 3 * 86400, {.branch = "main"}),
                       makeDeployment("d3", t - 9 * 86400, Deployment::Source::Kind::dashboard)}),
         seededWorker("a1", "queue-consumer",
                      {makeBuild("q1", Build::Status::queued, t - 20, {.branch = "main"})}),
         // The push changed none of its watched paths.
         seededWorker("a1", "docs-site",
                      {makeBuild("s1", Build::Status::skipped, t - 1800,
                                 {.stoppedAfter = 1,
                                  .branch = "main",
                                  .commitHash = hash,
                                  .commitMessage = "Speed up the cart totals",
                                  .author = "ada"}),
                       makeDeployment("s0", t - 5 * 86400, Deployment::Source::Kind::wrangler)}),
         seededWorker("a1", "images-resizer-with-a-very-long-name-that-cannot-fit-on-one-line",
                      {makeBuild("f1", Build::Status::failed, t - 600,
                                 {.startedAfter = 0, .stoppedAfter = 42, .branch = "main"})}),
         seededWorker("a1", "marketing-site",
                      {makeDeployment("m1", t - 2 * 86400, Deployment::Source::Kind::api)}),
         seededWorker("a1", "legacy-cron")});
    // seedWorkers() replaces the account's whole list. The extras are therefore appended to what
    // the engine already holds; seeding them alone would drop the showcase.
    if (!extra.empty()) {
        std::vector<Worker> workers = f.engine().workers("a1");
        workers.insert(workers.end(), extra.begin(), extra.end());
        seedWorkers(f.app.core, "a1", std::move(workers));
    }
    // A Worker's ID is its account's ID, a slash and its name, so this text has to match the name
    // seeded above to the letter.
    f.engine().setMutedWorker(true,
                              "a1/images-resizer-with-a-very-long-name-that-cannot-fit-on-one-line");
}

// A finished layout at the popover's width.
void layOut(DeploymentsView& view, double scale = 1.0) {
    // The cast cuts the fraction off: 360 × 1.12 = 403.2 becomes 403.
    view.setFixedWidth(static_cast<int>(360 * scale));
    // The order matters. The width is already fixed because wrapped texts get their height from
    // it; the first round of events delivers pending layout requests, adjustSize() takes the
    // resulting size hint, and the second round delivers what the resize set off.
    view.show();
    QApplication::processEvents();
    view.adjustSize();
    QApplication::processEvents();
}

}  // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table for the slot of
// the same name, which then runs once per row. The class has no fields, so tests share nothing
// through it.
class DeploymentsViewTest : public PanelViewTestCase {
    Q_OBJECT
private slots:
    // ---- What the tab shows ---------------------------------------------------------------

    void progressUntilLoadedThenPlaceholderOrList() {
        DeploymentsFixture f;
        DeploymentsView view(f.app.context);
        // a1 is current but its Workers were never fetched.
        QCOMPARE(view.state(), DeploymentsView::State::loading);
        QVERIFY(view.minimumHeight() >= 0);

        // An empty list is not the same as no list: once it is there, the view leaves loading for
        // the placeholder.
        seedWorkers(f.app.core, "a1", {});
        QCOMPARE(view.state(), DeploymentsView::State::empty);
        QVERIFY(labelTexts(view).contains("No Workers"));
        QVERIFY(labelTexts(view).contains("Workers in this Account will show up here."));

        // No events are processed between the seed and the checks, so the view has to update
        // within the call.
        seedWorkers(f.app.core, "a1", manyWorkers(f.now(), 3));
        QCOMPARE(view.state(), DeploymentsView::State::list);
        QCOMPARE(rowNames(view), (QStringList{"w00", "w01", "w02"}));

        // No current account: progress again.
        seed(f.engine()).mutate<EngineProperty::currentAccountID>([](auto& id) { id.reset(); });
        // Only the current ID was cleared. With no account to show, the view reports loading
        // rather than empty.
        QCOMPARE(view.state(), DeploymentsView::State::loading);
    }

    void rowsFollowTheEngineInPlace() {
        DeploymentsFixture f;
        const Date t = f.now();
        auto workers = manyWorkers(t, 3);
        seedWorkers(f.app.core, "a1", workers);
        DeploymentsView view(f.app.context);
        layOut(view);
        // The pointers are kept to prove later that the same row objects are reused, not equal
        // ones built anew.
        WorkerRow* w0 = view.row("a1/w00");
        WorkerRow* w1 = view.row("a1/w01");
        WorkerRow* w2 = view.row("a1/w02");
        // Being unfolded is not part of the seeded data. It outlives the next seed only if the row
        // object does.
        w1->setExpanded(true, false);

        // w02 gets a new Build: it moves to the top, the same row object; the
        // others keep their rows and w01 stays unfolded.
        workers[2].history.insert(workers[2].history.begin(),
                                  makeBuild("new", Build::Status::building, t - 1));
        // The newest entries are now 1 second old for w02, 60 for w00 and 120 for w01, which gives
        // the expected order.
        seedWorkers(f.app.core, "a1", workers);
        QCOMPARE(rowNames(view), (QStringList{"w02", "w00", "w01"}));
        QCOMPARE(view.row("a1/w02"), w2);
        QCOMPARE(view.row("a1/w00"), w0);
        QCOMPARE(view.row("a1/w01"), w1);
        QVERIFY(w1->isExpanded());
        QCOMPARE(w2->header().summary, QString("Building · 1s"));
        // The widgets get their new positions only when the layout request is processed; y() read
        // before that would still be the old one.
        QApplication::processEvents();
        QVERIFY(w2->y() < w0->y() && w0->y() < w1->y());

        // A Worker that is gone loses its row; a new one gets one.
        workers.erase(workers.begin());
        workers.push_back(seededWorker("a1", "fresh"));
        seedWorkers(f.app.core, "a1", workers);
        QCOMPARE(rowNames(view), (QStringList{"w02", "w01", "fresh"}));
        // row() gives null for an ID that is not listed. From here on w0 must not be used, as its
        // row has left the view.
        QVERIFY(!view.row("a1/w00"));

        // Muting through the engine marks the row at once.
        f.engine().setMutedWorker(true, "a1/w01");
        QVERIFY(w1->isMuted());
        f.engine().setMutedWorker(false, "a1/w01");
        QVERIFY(!w1->isMuted());
    }

    // A hidden tab wakes nobody: its rows' times stand still while it is
    // hidden and catch up as soon as it shows again.
    void rowTimesTickOnlyOnScreen() {
        DeploymentsFixture f;
        seedWorkers(f.app.core, "a1",
                    {seededWorker("a1", "w00", {makeBuild("b", Build::Status::building, f.now() - 1)})});
        DeploymentsView view(f.app.context);
        layOut(view);
        WorkerRow* row = view.row("a1/w00");
        QCOMPARE(row->header().summary, QString("Building · 1s"));

        view.hide();
        f.advance(5);
        // The wait is longer than a second of real time, so a timer still ticking in the hidden
        // view would fire and change the text. Without the wait the next check would prove
        // nothing.
        QTest::qWait(1200);
        QCOMPARE(row->header().summary, QString("Building · 1s"));

        // The text is read without processing events, so the catch-up has to happen inside show().
        // The Build is 1 + 5 = 6 seconds old; the real wait does not count, as the fixture's clock
        // moved by advance() alone.
        view.show();
        QCOMPARE(row->header().summary, QString("Building · 6s"));
    }

    void anotherAccountReplacesTheList() {
        DeploymentsFixture f;
        seedWorkers(f.app.core, "a1", manyWorkers(f.now(), 2));
        // The second account's Workers are there before the switch, so its list can show without a
        // loading phase.
        seedWorkers(f.app.core, "a2", {seededWorker("a2", "other")});
        DeploymentsView view(f.app.context);
        view.row("a1/w00")->setExpanded(true, false);
        f.engine().selectAccount("a2");
        QCOMPARE(rowNames(view), QStringList{"other"});
        f.engine().selectAccount("a1");
        // Rows are new: folded again.
        QCOMPARE(rowNames(view), (QStringList{"w00", "w01"}));
        QVERIFY(!view.row("a1/w00")->isExpanded());
    }

    void listHeightIsCappedAtTheScaledMaximum_data() {
        QTest::addColumn<double>("scale");
        QTest::newRow("small") << 1.0;
        QTest::newRow("medium") << 1.12;
        QTest::newRow("large") << 1.25;
    }
    void listHeightIsCappedAtTheScaledMaximum() {
        QFETCH(double, scale);
        DeploymentsFixture f;
        // The scale goes in twice: here for the lengths the view works out itself, and in layOut()
        // for the width around it.
        f.app.context.panelScale = scale;
        seedWorkers(f.app.core, "a1", manyWorkers(f.now(), 2));
        DeploymentsView view(f.app.context);
        layOut(view, scale);
        // Short content: as tall as its rows.
        const int content = view.row("a1/w00")->height() + view.row("a1/w01")->height();
        // The plain sum holds because nothing is added between or around the rows. Spacing or
        // margins in the list would have to be added here.
        QCOMPARE(view.scrollView()->height(), content);
        seedWorkers(f.app.core, "a1", manyWorkers(f.now(), 30));
        // The height follows only after the new rows are laid out, hence the retries. The limit is
        // rounded: 420 × 1.12 = 470.4 gives 470, and 420 × 1.25 gives 525.
        QTRY_COMPARE(view.scrollView()->height(), static_cast<int>(std::lround(420 * scale)));
    }

    // ---- Highlight ------------------------------------------------------------------------

    void highlightScrollsItsWorkerToTheTop() {
        DeploymentsFixture f;
        seedWorkers(f.app.core, "a1", manyWorkers(f.now(), 30));
        DeploymentsView view(f.app.context);
        layOut(view);
        QScrollBar* bar = view.scrollView()->verticalScrollBar();
        QCOMPARE(bar->value(), 0);

        // An activity's ID is its kind, a dash and the seeded number: build-a12 is the failed
        // Build of w12, the second of its three entries.
        f.router.setHighlight(ActivityHighlight{"a1/w12", "build-a12"});
        WorkerRow* target = view.row("a1/w12");
        QVERIFY(target->isExpanded());
        // Scrolling to the row's y() puts its upper edge at the top of the visible part.
        QTRY_COMPARE(bar->value(), target->y());
        QVERIFY(bar->value() > 0);
        // Only that row unfolded, only that entry marked.
        for (WorkerRow* row : view.rows()) QCOMPARE(row->isExpanded(), row == target);
        QStringList marked;
        for (ActivityRow* entry : target->activityRows())
            if (entry->isHighlighted()) marked << QString::fromStdString(entry->activityID());
        QCOMPARE(marked, QStringList{"build-a12"});

        // Near the end the list scrolls as far as it goes.
        f.router.setHighlight(ActivityHighlight{"a1/w29", "build-b29"});
        // w29 is the last of 30 rows, so too little list follows it for the row to reach the top.
        // maximum() is read anew on each try, as unfolding makes the list longer.
        QTRY_COMPARE(bar->value(), bar->maximum());
        // The first highlighted row stays unfolded; its mark is gone.
        QVERIFY(target->isExpanded());
        for (ActivityRow* entry : target->activityRows()) QVERIFY(!entry->isHighlighted());

        // No highlight: the list keeps its place.
        const int kept = bar->value();
        f.router.setHighlight(std::nullopt);
        QApplication::processEvents();
        // Gives a late scroll time to happen; checked at once, the bar would look unmoved either
        // way.
        QTest::qWait(300);
        QCOMPARE(bar->value(), kept);

        // A Worker that is not listed: nothing scrolls, no row gets an id.
        bar->setValue(40);
        f.router.setHighlight(ActivityHighlight{"a2/elsewhere", "build-x"});
        QTest::qWait(300);
        QCOMPARE(bar->value(), 40);
        for (WorkerRow* row : view.rows()) QVERIFY(!row->highlightedActivityID());
    }

    void highlightSetBeforeTheTabShowsIsScrolledToOnFirstShow() {
        DeploymentsFixture f;
        seedWorkers(f.app.core, "a1", manyWorkers(f.now(), 30));
        f.router.setHighlight(ActivityHighlight{"a1/w20", "deployment-d20"});
        // The view comes from the popover's standard content, as the application gets it. The cast
        // is unchecked and holds only while that content makes a DeploymentsView.
        auto* view =
            static_cast<DeploymentsView*>(PopoverContent::standard().deployments(f.app.context, nullptr));
        std::unique_ptr<DeploymentsView> owner(view);
        layOut(*view);
        QTRY_COMPARE(view->scrollView()->verticalScrollBar()->value(), view->row("a1/w20")->y());
        QVERIFY(view->row("a1/w20")->isExpanded());
    }

    void highlightArrivingBeforeTheWorkersLoad() {
        DeploymentsFixture f;
        f.router.setHighlight(ActivityHighlight{"a1/w25", "build-b25"});
        DeploymentsView view(f.app.context);
        layOut(view);
        QCOMPARE(view.state(), DeploymentsView::State::loading);
        seedWorkers(f.app.core, "a1", manyWorkers(f.now(), 30));
        QApplication::processEvents();
        QVERIFY(view.row("a1/w25")->isExpanded());
        // Only some movement is asked for: w25 is near the end, and whether it can reach the top
        // depends on the row heights.
        QTRY_VERIFY(view.scrollView()->verticalScrollBar()->value() > 0);
    }

    // ---- Dashboard links ------------------------------------------------------------------

    void viewWideURLOpenerReachesEveryRow() {
        DeploymentsFixture f;
        seedWorkers(f.app.core, "a1", manyWorkers(f.now(), 2));
        DeploymentsView view(f.app.context);
        std::vector<QUrl> opened;
        view.setOpenURL([&](const QUrl& url) { opened.push_back(url); });
        // Triggers the action without opening the menu. The link has to stay the menu's last
        // action for this to find it.
        view.row("a1/w01")->makeMenu()->actions().last()->trigger();
        QCOMPARE(opened.size(), 1u);
        QCOMPARE(opened[0].scheme(), QString("https"));
        QVERIFY(opened[0].path().endsWith("/workers/services/view/w01/production"));
    }

    // ---- Geometry -------------------------------------------------------------------------

    // With the scroll bar showing, an unfolded Worker's entries (their time,
    // their buttons) stay in the list's visible width like its header.
    void entriesStayInsideTheScrolledList_data() {
        QTest::addColumn<int>("language");
        QTest::addColumn<double>("scale");
        for (auto language : {AppLanguage::english, AppLanguage::simplifiedChinese})
            for (double scale : {1.0, 1.25})
                QTest::addRow("%s-x%.2f", qPrintable(languageSuffix(language)), scale) << int(language) << scale;
    }
    void entriesStayInsideTheScrolledList() {
        QFETCH(int, language);
        QFETCH(double, scale);
        useLanguage(static_cast<AppLanguage>(language));
        DeploymentsFixture f;
        seedShowcase(f, 8);
        f.router.setHighlight(ActivityHighlight{"a1/checkout-api", "build-b5"});
        f.app.context.panelScale = scale;
        DeploymentsView view(f.app.context);
        layOut(view, scale);
        auto* scroll = view.findChild<FittedScrollView*>();
        QVERIFY(scroll);
        QWidget* viewport = scroll->viewport();
        QVERIFY(scroll->verticalScrollBar()->isVisible());

        // Only the horizontal extent counts, since rows may well be scrolled out above or below.
        // QRect::right() is left + width - 1, so a part that ends flush with the viewport still
        // passes.
        const auto inside = [&](QWidget* widget) {
            const QRect rect(widget->mapTo(viewport, QPoint()), widget->size());
            return rect.left() >= 0 && rect.right() < viewport->width();
        };
        WorkerRow* checkout = view.row("a1/checkout-api");
        QVERIFY(checkout->isExpanded());
        QVERIFY(inside(checkout));
        for (ActivityRow* entry : checkout->activityRows()) {
            // The parts shown differ with and without the pointer, so both states are measured,
            // each after its layout has been processed.
            entry->setHovering(true);
            QApplication::processEvents();
            for (QWidget* part : entry->findChildren<QWidget*>()) {
                if (!part->isVisibleTo(entry)) continue;
                QVERIFY2(inside(part), qPrintable(QStringLiteral("%1 %2 ends at %3 of %4")
                                                      .arg(part->metaObject()->className(), entry->accessibleName())
                                                      .arg(part->mapTo(viewport, QPoint(part->width(), 0)).x())
                                                      .arg(viewport->width())));
            }
            entry->setHovering(false);
            QApplication::processEvents();
            for (QWidget* part : entry->findChildren<QWidget*>())
                if (part->isVisibleTo(entry)) QVERIFY(inside(part));
        }
    }

    // ---- Screenshots ----------------------------------------------------------------------

    void screenshots_data() { addLanguageRows(); }
    void screenshots() {
        const AppLanguage language = useRowLanguage();
        const QString suffix = languageSuffix(language);
        DeploymentsFixture f;

        {
            // The block ends this view before Workers are seeded; the next picture starts from a
            // new one.
            DeploymentsView loading(f.app.context);
            layOut(loading);
            saveScreenshot(loading, "deployments-loading-" + suffix);
        }
        seedWorkers(f.app.core, "a1", {});
        {
            DeploymentsView empty(f.app.context);
            layOut(empty);
            saveScreenshot(empty, "deployments-empty-" + suffix);
        }

        seedShowcase(f);
        f.router.setHighlight(ActivityHighlight{"a1/checkout-api", "build-b5"});

        for (double scale : {1.0, 1.25}) {
            f.app.context.panelScale = scale;
            DeploymentsView view(f.app.context);
            layOut(view, scale);
            // An entry under the pointer shows its buttons.
            WorkerRow* checkout = view.row("a1/checkout-api");
            QVERIFY(checkout->isExpanded());
            // Seeded second, d6 is hovered while b5 is highlighted, so one picture shows both
            // states.
            checkout->activityRows()[1]->setHovering(true);
            QTest::qWait(300);
            view.adjustSize();
            const QString name = scale == 1.0 ? "deployments-list-" : "deployments-list-large-";
            saveScreenshot(view, name + suffix);
        }
    }
};

// A Q_OBJECT class declared in a .cpp file needs its moc output included below, or its meta-object
// is missing at link time.
TOLVIK_QTEST_MAIN(DeploymentsViewTest)
#include "deployments_view_test.moc"
