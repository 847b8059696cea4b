/*
 * Checks the Worker rows of the popover and the activity entries under them: header texts, mute
 * mark, menus, folding, highlight, geometry and hover. Each test makes its own DeploymentsFixture,
 * hands rows a Worker with the history the case needs, drives them by clicks, sent events or
 * direct calls, and reads back widget state, recorded painting, opened URLs and Build Log
 * requests. Texts that count up are checked by advancing the fixture's clock and then ticking the
 * row. A function ending in _data supplies the cases for the test function of the same name.
 */
#include <QLabel>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QEnterEvent>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include "DeploymentsFixture.h"
#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Panel/ActivityRow.h"
#include "Tolvik/Panel/WorkerRow.h"
#include "TolvikCore/Engine/MonitorEngine.h"
#include "qtsupport/PaintRecorder.h"
#include "qtsupport/QtTestMain.h"
#include "qtsupport/Screenshots.h"

using namespace tolvik;
using namespace tolvik::testing;

// QTest::addColumn and QFETCH need the type declared as a metatype. The macro specialises a global
// template, so it has to stand outside the namespaces and name the type in full.
Q_DECLARE_METATYPE(tolvik::Activity)

namespace {

// The texts in menu order. A separator would come out as an empty string, so comparing the whole
// list also shows that there is none.
QStringList menuTexts(QMenu& menu) {
    QStringList texts;
    for (QAction* action : menu.actions()) texts << action->text();
    return texts;
}

QStringList actionTitles(const std::vector<ActivityAction>& actions) {
    QStringList titles;
    for (const auto& action : actions) titles << action.title;
    return titles;
}

// Sends enter and leave events by hand, so a test does not depend on where the real pointer is.
// sendEvent delivers at once and takes no ownership, which is why the events can live on the stack
// and the new state can be read straight after.
void hover(QWidget& widget, bool inside) {
    if (inside) {
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), widget.mapToGlobal(QPointF(2, 2)));
        QApplication::sendEvent(&widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&widget, &leave);
    }
}

}  // namespace

// Rows are handed the address of the fixture's router, and Worker rows its clock callback too. A
// test therefore declares the fixture before its rows: locals are destroyed in reverse order, so
// the fixture goes last.
class DeploymentsRowsTest : public QObject {
    Q_OBJECT
private slots:
    // Painted positions and natural widths below depend on the font, and the expected texts are
    // English.
    void initTestCase() {
        useTestFonts();
        useLanguage(AppLanguage::english);
    }

    // ---- Worker header --------------------------------------------------------------------

    void headerOfEachKindOfWorker() {
        DeploymentsFixture f;
        const Date t = f.now();
        const Worker idle = seededWorker("a1", "idle");
        // Without a history there is no activity to date, so the time is empty and a fixed
        // sentence stands in for the summary.
        auto header = WorkerHeader::make(idle, false, t);
        QCOMPARE(QString::fromLatin1(header.symbol), QString("circle.dashed"));
        QCOMPARE(header.summary, QString("No Deployments yet"));
        QVERIFY(header.time.isEmpty());

        const Worker deployed = seededWorker(
            "a1", "api", {makeDeployment("d1", t - 303, Deployment::Source::Kind::wrangler, "Ship it")});
        // 303 seconds are 5 × 60 + 3, the age the header shows. The summary names the source and
        // leaves out the message "Ship it".
        header = WorkerHeader::make(deployed, true, t);
        QCOMPARE(QString::fromLatin1(header.symbol), QString("checkmark.circle.fill"));
        QCOMPARE(header.name, QString("api"));
        QVERIFY(header.muted);
        QCOMPARE(header.summary, QString("Deployed via Wrangler"));
        QCOMPARE(header.time, QString("5 min, 3 sec"));

        // The newest activity decides, older ones do not show.
        const Worker building = seededWorker(
            "a1", "web",
            {makeBuild("b2", Build::Status::building, t - 75, {.branch = "main"}),
             makeBuild("b1", Build::Status::failed, t - 900, {.startedAfter = 0, .stoppedAfter = 30})});
        // The Build has no start time, so its 75 seconds count from its creation: 1m 15s.
        header = WorkerHeader::make(building, false, t);
        QCOMPARE(QString::fromLatin1(header.symbol), QString("hammer.circle.fill"));
        QCOMPARE(header.summary, QString("Building · main · 1m 15s"));
    }

    // The row gets a clock function rather than a fixed time, so its tick() takes no argument. One
    // second later the Build created 75 seconds ago has waited 76, which the summary writes as 1m
    // 16s and the time column as 1 min, 16 sec.
    void headerFollowsTheClockAndItsWorker() {
        DeploymentsFixture f;
        const Date t = f.now();
        WorkerRow row(
            seededWorker("a1", "web", {makeBuild("b1", Build::Status::queued, t - 75, {.branch = "main"})}),
            f.engine(), &f.router, f.openURL, 1.0, f.clock());
        QCOMPARE(row.header().summary, QString("Queued · main · 1m 15s"));
        f.advance(1);
        row.tick();
        QCOMPARE(row.header().summary, QString("Queued · main · 1m 16s"));
        QCOMPARE(row.header().time, QString("1 min, 16 sec"));
        // A new Worker value (the Build started) is shown in place.
        row.setWorker(seededWorker(
            "a1", "web",
            {makeBuild("b1", Build::Status::building, t - 75, {.startedAfter = 70, .branch = "main"})}));
        // Created at t - 75 and started 70 seconds later, the Build has run since t - 5. The clock
        // stands at t + 1, hence 6s: a Build with a start counts from there, a queued one from its
        // creation.
        QCOMPARE(row.header().summary, QString("Building · main · 6s"));
    }

    // ---- Mute menu ------------------------------------------------------------------------

    void muteMenuTogglesTheWorkerAndReadsTheStateWhenBuilt() {
        DeploymentsFixture f;
        const Worker worker = seededWorker("a1", "api", {makeDeployment("d1", f.now() - 10, {})});
        WorkerRow row(worker, f.engine(), &f.router, f.openURL, 1.0, f.clock());
        row.resize(360, row.sizeHint().height());

        // The mute text is settled when the menu is made, so the test asks for a new menu after
        // muting instead of reading this one again.
        auto menu = row.makeMenu();
        QCOMPARE(menuTexts(*menu), (QStringList{"Mute api", "Open in Cloudflare"}));
        menu->actions()[0]->trigger();
        // The engine knows a Worker by its account id and its name, joined by a slash.
        QVERIFY(f.engine().isMutedWorker("a1/api"));
        row.setMuted(true);  // as the list does on the engine's signal
        QVERIFY(!row.muteMarkRect().isEmpty());
        QCOMPARE(row.toolTipAt(row.muteMarkRect().center()), QString("Notifications muted"));
        // The tooltip depends on the position: near the row's corner there is no mark, so the text
        // is empty.
        QVERIFY(row.toolTipAt(QPoint(2, 2)).isEmpty());

        menu = row.makeMenu();
        QCOMPARE(menuTexts(*menu), (QStringList{"Unmute api", "Open in Cloudflare"}));
        menu->actions()[0]->trigger();
        QVERIFY(!f.engine().isMutedWorker("a1/api"));

        // The link goes to the fixture's recorder, so the URL can be compared and no browser
        // opens.
        menu->actions()[1]->trigger();
        QCOMPARE(f.opened, (std::vector<QUrl>{toQUrl(worker.dashboardURL())}));
    }

    // The mute mark's tooltip answers where the mark is painted, whatever shortens
    // the name: the row's width, the text size, the time column, a long or a
    // right-to-left name.
    void muteMarkTooltipIsWhereTheMarkIsPainted_data() {
        // Names and types of the columns must match the QFETCH calls of the test function, and
        // each row streams its values in this order. A mismatch shows up at run time, not when
        // compiling.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("withTime");
        const QStringList names{"api", "checkout-service-eu-west-production-canary-rollout",
                                "支付网关服务生产环境灰度发布与回滚", "خدمة-الدفع-الرئيسية-للإنتاج-والتجربة"};
        // Four names, four widths, two scales and two time cases make 64 rows. The tag uses the
        // index n, so name1-240px-x1.25-time is the long Latin name in the narrowest row.
        for (int n = 0; n < names.size(); ++n)
            for (int width : {240, 320, 360, 480})
                for (double scale : {1.0, 1.25})
                    for (bool withTime : {true, false})
                        QTest::addRow("name%d-%dpx-x%.2f-%s", n, width, scale, withTime ? "time" : "no-time")
                            << names[n] << width << scale << withTime;
    }

    // Finds the mark by comparing a recording made before muting with one made after, instead of
    // asking the row for muteMarkRect(). The tooltip is thus checked against what was really
    // drawn.
    void muteMarkTooltipIsWhereTheMarkIsPainted() {
        QFETCH(QString, name);
        QFETCH(int, width);
        QFETCH(double, scale);
        QFETCH(bool, withTime);
        DeploymentsFixture f;
        std::vector<Activity> history;
        // An activity is what gives the header a time, here 7503 seconds or a little over 2 hours
        // and 5 minutes. Without one the time column stays empty.
        if (withTime) history.push_back(makeDeployment("d1", f.now() - 7503, {}));
        WorkerRow row(seededWorker("a1", name.toStdString(), history), f.engine(), &f.router, f.openURL, scale,
                      f.clock());
        row.resize(width, row.sizeHint().height());
        QCOMPARE(row.header().time.isEmpty(), !withTime);

        // Recorded at the same size as the muted row, so that muting is the only difference
        // between the two recordings.
        const PaintRecord plain = recordPainting(row);
        row.setMuted(true);
        const PaintRecord muted = recordPainting(row);

        // The mark is the one pixmap that muting adds.
        const std::vector<QRectF> before = plain.pixmaps();
        // Pixmaps are told apart by their rectangles. This works as long as muting moves no other
        // pixmap: a moved one would count as added too and break the expected count of one.
        std::vector<QRectF> added;
        for (const QRectF& pixmap : muted.pixmaps())
            if (std::ranges::find(before, pixmap) == before.end()) added.push_back(pixmap);
        QCOMPARE(added.size(), std::size_t(1));
        const QRectF mark = added.front();
        QVERIFY(QRectF(row.rect()).contains(mark));

        const QString tip("Notifications muted");
        // toPoint() rounds by up to half a pixel. One pixel of inset keeps each rounded corner
        // point within the mark, so nothing is demanded of its very edge.
        const QRectF inside = mark.adjusted(1, 1, -1, -1);
        for (const QPointF& point : {inside.center(), inside.topLeft(), inside.topRight(), inside.bottomLeft(),
                                     inside.bottomRight()}) {
            QCOMPARE(row.toolTipAt(point.toPoint()), tip);
        }

        // The name as painted (the runs before the mark) ends before it.
        const auto markAt = std::ranges::find_if(muted.items, [&](const auto& item) {
            return item.pixmap && item.rect == mark;
        });
        // Everything painted up to the mark is compared, except pixmaps and the time, whose place
        // is to the right of the mark.
        for (auto item = muted.items.begin(); item != markAt; ++item) {
            if (item->pixmap || item->text == row.header().time) continue;
            // Text may end on a fraction of a pixel, so an overlap of half a pixel is allowed.
            QVERIFY2(item->rect.right() <= mark.left() + 0.5, qPrintable(item->text));
        }
        // The bell fills about 70% of its square: a square as tall as the
        // name's ascent makes it stand about as tall as the capitals. Smaller,
        // or between pixels, its thin strokes blur into a grey speck.
        const double nameAscent = QFontMetricsF(PanelStyle(scale).font(TextStyle::body, QFont::Medium)).ascent();
        QVERIFY2(mark.height() >= nameAscent, qPrintable(QStringLiteral("%1 < %2").arg(mark.height()).arg(nameAscent)));
        // toPoint() gives whole pixels, so the two are equal just when both coordinates were whole
        // already. The height is checked in the same way below.
        QCOMPARE(mark.topLeft(), QPointF(mark.topLeft().toPoint()));
        QCOMPARE(mark.height(), std::round(mark.height()));

        if (!withTime) return;
        const auto time = muted.textRects(row.header().time);
        QCOMPARE(time.size(), std::size_t(1));
        // The mark may touch the time column but not reach into it.
        QVERIFY(mark.right() <= time.front().left());
        // The same inset as for the mark, this time to show that the tooltip does not answer over
        // the time.
        const QRectF timeInside = time.front().adjusted(1, 1, -1, -1);
        for (const QPointF& point : {timeInside.center(), timeInside.topLeft(), timeInside.bottomLeft(),
                                     timeInside.topRight(), timeInside.bottomRight()}) {
            QVERIFY2(row.toolTipAt(point.toPoint()).isEmpty(), qPrintable(row.header().time));
        }
    }

    // The width a row asks for is the one its header lays out: there the name
    // and the summary show whole, and a little narrower one of them shortens.
    void naturalWidthFitsTheHeaderExactly_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("withTime");
        QTest::addColumn<bool>("muted");
        // Three names, two scales, and both states of the time and of the mark make 24 rows.
        for (const QString name : {"api", "checkout-service-eu", "支付网关服务"})
            for (double scale : {1.0, 1.25})
                for (bool withTime : {true, false})
                    for (bool muted : {false, true})
                        QTest::addRow("%s-x%.2f-%s-%s", qPrintable(name), scale, withTime ? "time" : "no-time",
                                      muted ? "muted" : "unmuted")
                            << name << scale << withTime << muted;
    }

    void naturalWidthFitsTheHeaderExactly() {
        QFETCH(QString, name);
        QFETCH(double, scale);
        QFETCH(bool, withTime);
        QFETCH(bool, muted);
        DeploymentsFixture f;
        std::vector<Activity> history;
        if (withTime) history.push_back(makeDeployment("d1", f.now() - 7503, {}));
        WorkerRow row(seededWorker("a1", name.toStdString(), history), f.engine(), &f.router, f.openURL, scale,
                      f.clock());
        row.setMuted(muted);
        const QString summary = row.header().summary;
        // Resizes the row, paints it and looks up both texts in full. A shortened text is painted
        // as a different string and is not found, so false means that at least one of the two did
        // not fit.
        const auto shownWhole = [&](int width) {
            row.resize(width, row.sizeHint().height());
            const PaintRecord painted = recordPainting(row);
            return !painted.textRects(name).empty() && !painted.textRects(summary).empty();
        };
        // Asked for after setMuted(), because the mark is part of the header that has to fit.
        const int natural = row.sizeHint().width();
        // The limit is 360 at scale 1 and 450 at 1.25. A row held at the cap could be too narrow
        // for its texts, and the check at the natural width would then fail for another reason.
        QVERIFY2(natural < 360 * scale, "the case must stay below the width cap");
        QVERIFY2(shownWhole(natural), qPrintable(QString::number(natural)));
        // Two pixels less must already shorten something, which leaves one pixel for rounding the
        // width up.
        QVERIFY2(!shownWhole(natural - 2), qPrintable(QString::number(natural - 2)));
    }

    void mutedAccountAloneMarksNothing() {
        DeploymentsFixture f;
        // Muting an account is a state apart from muting its Workers: the row shows no mark, and
        // its menu still offers to mute the Worker.
        f.engine().setMutedAccount(true, "a1");
        WorkerRow row(seededWorker("a1", "api"), f.engine(), &f.router, f.openURL, 1.0, f.clock());
        QVERIFY(!row.isMuted());
        QVERIFY(row.muteMarkRect().isEmpty());
        QCOMPARE(menuTexts(*row.makeMenu()).first(), QString("Mute api"));
    }

    // ---- Folding and highlight ------------------------------------------------------------

    void clickAnywhereOnTheHeaderFoldsAndUnfolds() {
        DeploymentsFixture f;
        const Date t = f.now();
        WorkerRow row(seededWorker("a1", "api",
                                   {makeDeployment("d2", t - 10, {}),
                                    makeBuild("b1", Build::Status::succeeded, t - 99)}),
                      f.engine(), &f.router, f.openURL, 1.0, f.clock());
        row.resize(360, row.sizeHint().height());
        row.show();
        // Kept to show that folding brings the row back to exactly this height.
        const int folded = row.sizeHint().height();
        QVERIFY(!row.isExpanded());
        QVERIFY(row.activityRows().empty());

        // The blank space between the summary and the time.
        QTest::mouseClick(&row, Qt::LeftButton, {},
                          QPoint(row.width() / 2 + 40, row.headerRect().center().y()));
        QVERIFY(row.isExpanded());
        QCOMPARE(row.activityRows().size(), 2u);
        // The chevron turns in an animation, so its angle is awaited, while isExpanded() has to be
        // right as soon as the click returns.
        QTRY_COMPARE(row.chevronAngle(), 90.0);
        QVERIFY(row.sizeHint().height() > folded);
        // An activity id is the kind and the activity's own id, joined by a hyphen. The entries
        // keep the order of the history, newest first.
        QCOMPARE(row.activityRows()[0]->activityID(), std::string("deployment-d2"));

        QTest::mouseClick(&row, Qt::LeftButton, {}, row.headerRect().center());
        QVERIFY(!row.isExpanded());
        QTRY_COMPARE(row.chevronAngle(), 0.0);
        // The entries may outlast the click while the row folds, so their removal is awaited, and
        // the height is compared only after that.
        QTRY_VERIFY(row.activityRows().empty());
        QCOMPARE(row.sizeHint().height(), folded);

        // A click below the header (on the divider) is not a header click.
        row.resize(360, folded + 10);
        // The row was made 10 pixels taller than its folded height, so y = folded + 5 still lies
        // in the widget but below the header.
        QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(100, folded + 5));
        QVERIFY(!row.isExpanded());
    }

    void workerWithoutHistoryUnfoldsToNothing() {
        DeploymentsFixture f;
        WorkerRow row(seededWorker("a1", "idle"), f.engine(), &f.router, f.openURL, 1.0, f.clock());
        row.setExpanded(true, false);
        // An empty history does not keep the row from counting as expanded; it just has no entries
        // to show.
        QVERIFY(row.isExpanded());
        QVERIFY(row.activityRows().empty());
    }

    void highlightUnfoldsAtOnceAndMarksOnlyItsEntry() {
        DeploymentsFixture f;
        const Date t = f.now();
        WorkerRow row(seededWorker("a1", "api",
                                   {makeBuild("b3", Build::Status::failed, t - 10),
                                    makeBuild("b2", Build::Status::succeeded, t - 20),
                                    makeDeployment("d1", t - 30, {})}),
                      f.engine(), &f.router, f.openURL, 1.0, f.clock());
        // Nothing here calls setExpanded(): setting the highlight is enough to unfold the row.
        row.setHighlightedActivityID(std::string("build-b2"));
        // Without an animation of its own.
        QVERIFY(row.isExpanded());
        // QCOMPARE rather than QTRY_COMPARE: the angle must be 90 without any wait.
        QCOMPARE(row.chevronAngle(), 90.0);
        // Asks the row for its entries on each call, because a new Worker value may replace the
        // widgets and a kept pointer could then dangle.
        const auto marked = [&] {
            QStringList ids;
            for (ActivityRow* entry : row.activityRows())
                if (entry->isHighlighted()) ids << QString::fromStdString(entry->activityID());
            return ids;
        };
        QCOMPARE(marked(), QStringList{"build-b2"});

        // An id no longer in the history: unfolded, nothing marked.
        row.setHighlightedActivityID(std::string("build-gone"));
        QVERIFY(row.isExpanded());
        QVERIFY(marked().isEmpty());

        // The highlight moves elsewhere: the row stays unfolded, its mark goes.
        row.setHighlightedActivityID(std::string("deployment-d1"));
        row.setHighlightedActivityID(std::nullopt);
        QVERIFY(row.isExpanded());
        QVERIFY(marked().isEmpty());

        // A refresh that adds an entry keeps the row unfolded and the mark on its entry.
        row.setHighlightedActivityID(std::string("build-b2"));
        row.setWorker(seededWorker(
            "a1", "api",
            {makeBuild("b4", Build::Status::queued, t - 1), makeBuild("b3", Build::Status::failed, t - 10),
             makeBuild("b2", Build::Status::succeeded, t - 20), makeDeployment("d1", t - 30, {})}));
        QCOMPARE(row.activityRows().size(), 4u);
        // The new b4 goes in front, so b2 moves from second place to third. The mark follows the
        // id, not the position.
        QCOMPARE(marked(), QStringList{"build-b2"});
    }

    void scaledGeometry() {
        DeploymentsFixture f;
        WorkerRow row(seededWorker("a1", "api", {makeDeployment("d1", f.now() - 10, {})}), f.engine(),
                      &f.router, f.openURL, 1.25, f.clock());
        // 450 is 360 × 1.25, the width cap at this scale. The height is provisional until the row
        // is unfolded.
        row.resize(450, 100);
        row.setExpanded(true, false);
        // Unfolding changes the height the row asks for, so it gets its final size here, and
        // pending layout events run before any geometry is read.
        row.resize(450, row.sizeHint().height());
        QApplication::processEvents();
        const auto entries = row.activityRows();
        QCOMPARE(entries.size(), 1u);
        // The history is indented 36 × 1.25 points.
        QCOMPARE(entries[0]->geometry().left(), 45);
        // Padding 10 above and below around a column at least as tall as the 22.5-point icon.
        QVERIFY(row.headerRect().height() >= 20 + 22);
    }

    // ---- Activity entries -----------------------------------------------------------------

    void actionsOfAnEntry_data() {
        // A value streamed into a column must have exactly its type, hence the explicit
        // Activity(...) around each Build and Deployment.
        QTest::addColumn<Activity>("activity");
        QTest::addColumn<QStringList>("titles");
        const Date t = Date::fromUnix(1'750'000'000);
        QTest::newRow("build with hash")
            << Activity(makeBuild("b", Build::Status::succeeded, t, {.commitHash = "abc"}))
            << QStringList{"View Build Log", "Open in Cloudflare", "Copy Commit Hash"};
        QTest::newRow("queued build still offers its log")
            << Activity(makeBuild("b", Build::Status::queued, t))
            << QStringList{"View Build Log", "Open in Cloudflare"};
        // An empty hash is treated like a missing one: there is nothing to copy, so the action is
        // left out.
        QTest::newRow("build with empty hash")
            << Activity(makeBuild("b", Build::Status::failed, t, {.commitHash = ""}))
            << QStringList{"View Build Log", "Open in Cloudflare"};
        QTest::newRow("deployment") << Activity(makeDeployment("d", t, {}))
                                    << QStringList{"Open in Cloudflare"};
    }
    // The same titles in the same order are expected in three places: from activityActions(), in
    // the row's menu and from the accessibility interface. An action added to one of them but not
    // to the others fails here.
    void actionsOfAnEntry() {
        QFETCH(Activity, activity);
        QFETCH(QStringList, titles);
        QCOMPARE(actionTitles(activityActions(activity)), titles);
        DeploymentsFixture f;
        ActivityRow row(seededWorker("a1", "api", {activity}), activity, &f.router, f.openURL, 1.0, f.now());
        QCOMPARE(menuTexts(*row.makeMenu()), titles);
        // Assistive technologies get the same actions.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&row);
        // A failed QVERIFY returns from the test, so the next line is not reached with a null
        // interface.
        QVERIFY(accessible && accessible->actionInterface());
        QCOMPARE(accessible->actionInterface()->actionNames(), titles);
    }

    void entryActionsDoWhatTheySay() {
        DeploymentsFixture f;
        const Date t = f.now();
        const std::string hash = "0123456789abcdef0123456789abcdef01234567";
        const Build build = makeBuild("b-9", Build::Status::building, t - 5, {.commitHash = hash});
        const Worker worker = seededWorker("a1", "api", {build});
        ActivityRow row(worker, build, &f.router, f.openURL, 1.0, t);

        row.trigger(ActivityAction::Kind::viewBuildLog);
        // The router's callback records the Build id with the Worker id, which is a1/api and not
        // the bare name.
        QCOMPARE(f.buildLogs, (std::vector<std::pair<std::string, std::string>>{{"b-9", "a1/api"}}));
        row.trigger(ActivityAction::Kind::openInCloudflare);
        QCOMPARE(f.opened, (std::vector<QUrl>{toQUrl(Activity(build).dashboardURL(worker))}));
        QVERIFY(f.opened[0].path().endsWith("/production/builds/b-9"));
        // Puts a known text on the clipboard, so the comparison can pass only if the action has
        // replaced it.
        QApplication::clipboard()->setText("before");
        // The Build has a commit hash, which makes copying it the last action of the menu.
        row.makeMenu()->actions().last()->trigger();
        QCOMPARE(QApplication::clipboard()->text(), QString::fromStdString(hash));

        // Through the accessibility action as well.
        QApplication::clipboard()->setText("before");
        // Accessibility actions are addressed by name, and the name is the title shown in the
        // menu, so this string has to change along with that title.
        QAccessible::queryAccessibleInterface(&row)->actionInterface()->doAction("Copy Commit Hash");
        QCOMPARE(QApplication::clipboard()->text(), QString::fromStdString(hash));

        // A Deployment has no log to open.
        const Deployment deployment = makeDeployment("d1", t, {});
        ActivityRow deployed(seededWorker("a1", "api", {deployment}), deployment, &f.router, f.openURL, 1.0,
                             t);
        // The menu of a Deployment does not offer this action, but trigger() can still be called
        // with it. Nothing happens: the one request recorded is still the Build's.
        deployed.trigger(ActivityAction::Kind::viewBuildLog);
        QCOMPARE(f.buildLogs.size(), 1u);
        deployed.trigger(ActivityAction::Kind::openInCloudflare);
        // A Deployment's link ends at the list and carries no id, unlike the Build's link above.
        QVERIFY(f.opened.back().path().endsWith("/production/deployments"));
    }

    void hoverSwapsTheTimeForTheButtons() {
        DeploymentsFixture f;
        const Date t = f.now();
        const Build build = makeBuild("b1", Build::Status::succeeded, t - 3600);
        const Deployment deployment = makeDeployment("d1", t - 3600, {});
        ActivityRow buildRow(seededWorker("a1", "api", {build}), build, &f.router, f.openURL, 1.0, t);
        ActivityRow deployRow(seededWorker("a1", "api", {deployment}), deployment, &f.router, f.openURL, 1.0,
                              t);
        // isVisible() is true only when the parents are shown as well, so both rows are shown
        // before their buttons are checked.
        for (ActivityRow* row : {&buildRow, &deployRow}) {
            row->resize(320, row->sizeHint().height());
            row->show();
        }
        QVERIFY(!buildRow.isHovering());
        QCOMPARE(buildRow.timeText(), QString("1 hour ago"));
        QVERIFY(!buildRow.dashboardButton()->isVisible());

        // Outside the entry a click where the link would be does nothing.
        hover(buildRow, true);
        // The position is taken during a hover, while the button is shown, and mapped into the
        // row's coordinates for the click that follows.
        const QPoint link =
            buildRow.dashboardButton()->mapTo(&buildRow, buildRow.dashboardButton()->rect().center());
        hover(buildRow, false);
        // The click goes to the row itself, at the spot where the button was. The hover is over,
        // so no URL may be recorded.
        QTest::mouseClick(&buildRow, Qt::LeftButton, {}, link);
        QVERIFY(f.opened.empty());

        hover(buildRow, true);
        hover(deployRow, true);
        QVERIFY(buildRow.isHovering());
        QVERIFY(buildRow.dashboardButton()->isVisible());
        QVERIFY(buildRow.buildLogButton()->isVisible());
        // A Deployment has no Build Log, so this button stays hidden even during a hover.
        QVERIFY(!deployRow.buildLogButton()->isVisible());
        // The placeholder keeps a Deployment's link where a Build's is.
        QCOMPARE(deployRow.dashboardButton()->mapTo(&deployRow, QPoint()),
                 buildRow.dashboardButton()->mapTo(&buildRow, QPoint()));
        // Clicks the buttons themselves this time. Both recorders were empty until here, so a
        // count of 1 after each click belongs to that click.
        QTest::mouseClick(buildRow.dashboardButton(), Qt::LeftButton);
        QCOMPARE(f.opened.size(), 1u);
        QTest::mouseClick(buildRow.buildLogButton(), Qt::LeftButton);
        QCOMPARE(f.buildLogs.size(), 1u);

        hover(buildRow, false);
        QVERIFY(!buildRow.dashboardButton()->isVisible());
    }

    // An entry without a detail line (a Deployment made in the dashboard) has
    // its title level with its time, not above an empty line.
    void anEntryWithoutDetailIsOneLine() {
        DeploymentsFixture f;
        const Date t = f.now();
        const Deployment bare = makeDeployment("d1", t - 3600, {});
        const Build built = makeBuild("b1", Build::Status::succeeded, t - 3600, {.branch = "main"});
        ActivityRow bareRow(seededWorker("a1", "api", {bare}), bare, &f.router, f.openURL, 1.0, t);
        ActivityRow builtRow(seededWorker("a1", "api", {built}), built, &f.router, f.openURL, 1.0, t);
        QVERIFY(bareRow.detailText().isEmpty());
        QVERIFY(!builtRow.detailText().isEmpty());
        for (ActivityRow* row : {&bareRow, &builtRow}) {
            row->resize(320, row->sizeHint().height());
            row->show();
            // Positions mean something only once the window is up and laid out, so each row is
            // awaited before it is measured.
            QVERIFY(QTest::qWaitForWindowExposed(row));
        }
        // The height of the middle of the first label with exactly this text, mapped into the
        // row's coordinates so that labels with different parents can be compared.
        const auto middleOf = [](ActivityRow& row, const QString& text) {
            for (QLabel* label : row.findChildren<QLabel*>())
                if (label->text() == text)
                    return label->mapTo(&row, label->rect().center()).y();
            return -1000;
        };
        const int title = middleOf(bareRow, bareRow.titleText());
        const int time = middleOf(bareRow, bareRow.timeText());
        // Labels of different heights can have their middles a pixel apart through rounding, so a
        // difference of 1 is allowed.
        QVERIFY2(std::abs(title - time) <= 1, qPrintable(QStringLiteral("%1 %2").arg(title).arg(time)));
        // The smaller height shows that no second line is kept free for the missing detail.
        QVERIFY(bareRow.height() < builtRow.height());
    }

    void detailLineFollowsTheClock() {
        DeploymentsFixture f;
        const Date t = f.now();
        const Build queued =
            makeBuild("b1", Build::Status::queued, t - 75, {.branch = "main", .author = "ada"});
        // Unlike a WorkerRow, an ActivityRow is given a time and not a clock, so the current time
        // has to be passed to each tick().
        ActivityRow row(seededWorker("a1", "api", {queued}), queued, &f.router, f.openURL, 1.0, t);
        // The Build has neither a message nor a hash, so only the plain word is left for the
        // title.
        QCOMPARE(row.titleText(), QString("Build"));
        QCOMPARE(row.detailText(), QString("main · 1m 15s · ada"));
        f.advance(1);
        row.tick(f.now());
        QCOMPARE(row.detailText(), QString("main · 1m 16s · ada"));

        // The Build ran from 0 to 40 seconds after its creation, so the text stays at 40s although
        // 75 seconds have passed. The title is the first line of the message, and the detail names
        // the failure that the title does not show.
        const Build failed = makeBuild("b2", Build::Status::failed, t - 75,
                                       {.startedAfter = 0, .stoppedAfter = 40, .commitMessage = "Fix\nmore"});
        ActivityRow failedRow(seededWorker("a1", "api", {failed}), failed, &f.router, f.openURL, 1.0, t);
        QCOMPARE(failedRow.titleText(), QString("Fix"));
        QCOMPARE(failedRow.detailText(), QString("Build failed · 40s"));
    }
};

// The Q_OBJECT class is defined in a .cpp, so the generated moc code has to be included here,
// after the class.
TOLVIK_QTEST_MAIN(DeploymentsRowsTest)
#include "deployments_rows_test.moc"
