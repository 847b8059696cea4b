/*
 * Checks the functions that turn Builds and Deployments into titles, facts, summaries, elapsed
 * times and icons, without an engine or a row. The activities are created at one fixed instant,
 * and the current time is passed in as that instant plus some seconds, so the results do not
 * depend on the real clock. Cases with many variants come from a _data function. The expected
 * texts are English except in simplifiedChinese, which switches the language and relies on cleanup
 * to switch it back.
 */
#include <QTest>

#include "DeploymentSeeds.h"
#include "Tolvik/Common/ActivityIcon.h"
#include "Tolvik/Common/ActivityTexts.h"
#include "Tolvik/Display/ShownText.h"
#include "Tolvik/Panel/WorkerSummary.h"
#include "qtsupport/QtTestMain.h"
#include "qtsupport/Screenshots.h"

using namespace tolvik;
using namespace tolvik::testing;

// Each column type used with addColumn and QFETCH has to be declared. The optional is a type of
// its own, so declaring Activity would not cover it.
Q_DECLARE_METATYPE(tolvik::Build)
Q_DECLARE_METATYPE(tolvik::Deployment)
Q_DECLARE_METATYPE(std::optional<tolvik::Activity>)
Q_DECLARE_METATYPE(tolvik::ActivityIcon::Tint)

namespace {

// The origin of the times below: Builds start and stop at offsets from it, and the current time is
// written as created plus seconds.
const Date created = Date::fromUnix(1'750'000'000);
// Longer than the seven characters a Build title shows, so the cut to 0123456 can be seen.
const std::string hash16 = "0123456789abcdef";

// Fixes the id and the creation time, so a case names only the fields its text depends on.
Build build(Build::Status status, BuildFields fields = {}) {
    return makeBuild("b1", status, created, std::move(fields));
}

}  // namespace

class DeploymentsTextsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { useLanguage(AppLanguage::english); }
    void cleanup() { useLanguage(AppLanguage::english); }

    void buildTitle_data() {
        QTest::addColumn<Build>("build");
        QTest::addColumn<QString>("title");
        const auto status = Build::Status::succeeded;
        // The message wins over the hash, and only its first line is used: what is left after
        // trimming is the title.
        QTest::newRow("first line, spaces and tabs trimmed")
            << build(status, {.commitHash = hash16, .commitMessage = " \tFix login\t \nDetails below"})
            << "Fix login";
        // The carriage return must not stay behind at the end of the title.
        QTest::newRow("CRLF ends the first line")
            << build(status, {.commitMessage = "Title\r\nBody"}) << "Title";
        QTest::newRow("line separator ends the first line")
            << build(status, {.commitMessage = "Title\u2028Body"}) << "Title";
        // A blank first line does not hand the title on to the later text. The hash comes next,
        // cut to its first seven characters.
        QTest::newRow("blank first line falls back to the hash")
            << build(status, {.commitHash = hash16, .commitMessage = "\nLater text"}) << "Build #0123456";
        QTest::newRow("spaces-only first line falls back to the hash")
            << build(status, {.commitHash = hash16, .commitMessage = "   \t\nLater"}) << "Build #0123456";
        QTest::newRow("blank first line without hash")
            << build(status, {.commitMessage = "\nLater"}) << "Build";
        QTest::newRow("hash of 16") << build(status, {.commitHash = hash16}) << "Build #0123456";
        // Shorter than seven characters, so nothing is cut.
        QTest::newRow("short hash whole") << build(status, {.commitHash = "abc"}) << "Build #abc";
        QTest::newRow("empty hash") << build(status, {.commitHash = ""}) << "Build";
        QTest::newRow("neither") << build(status) << "Build";
        // Trimming touches only the ends, so the double spaces stay.
        QTest::newRow("message kept as written inside")
            << build(status, {.commitMessage = "feat: add  two  spaces"}) << "feat: add  two  spaces";
    }
    void buildTitle() {
        QFETCH(Build, build);
        QFETCH(QString, title);
        // The local variable title hides the function of that name, so the call has to be
        // qualified. The same goes for facts in the next test.
        QCOMPARE(tolvik::title(build), title);
    }

    void buildFacts_data() {
        QTest::addColumn<Build>("build");
        QTest::addColumn<double>("elapsed");  // now = created + elapsed
        QTest::addColumn<bool>("includeStatus");
        QTest::addColumn<bool>("includeAuthor");
        QTest::addColumn<QStringList>("facts");
        using S = Build::Status;
        const Build queued = build(S::queued, {.branch = "main", .author = "ada"});
        // 75 seconds since the creation are 1m 15s. A queued Build has no start to count from.
        QTest::newRow("queued summary: status, branch, wait since creation")
            << queued << 75.0 << true << false << QStringList{"Queued", "main", "1m 15s"};
        QTest::newRow("queued history line: branch, wait, author")
            << queued << 75.0 << false << true << QStringList{"main", "1m 15s", "ada"};
        // Started at 10 and seen at 40, so the text says 30s although the Build is 40 seconds old.
        QTest::newRow("building counts from its start")
            << build(S::building, {.startedAfter = 10, .branch = "dev"}) << 40.0 << true << false
            << QStringList{"Building", "dev", "30s"};
        // The 500 seconds since the creation are not taken for a duration when the Build has no
        // start and no stop.
        QTest::newRow("succeeded without start or stop has no duration")
            << build(S::succeeded, {.branch = "main"}) << 500.0 << true << false
            << QStringList{"Build succeeded", "main"};
        // The stop at 42 ends the count, so the 900 seconds gone by do not matter. The failure is
        // named even though includeStatus is false.
        QTest::newRow("failed names its failure even without status")
            << build(S::failed, {.startedAfter = 0, .stoppedAfter = 42, .author = "ada"}) << 900.0 << false
            << true << QStringList{"Build failed", "42s", "ada"};
        // Unlike a failure, a cancellation is not named when includeStatus is false.
        QTest::newRow("cancelled without status leaves it out")
            << build(S::cancelled, {.startedAfter = 0, .stoppedAfter = 5}) << 900.0 << false << false
            << QStringList{"5s"};
        // A stop time alone gives no duration, and the time since the creation is not used in its
        // place.
        QTest::newRow("skipped summary names the skip, no running time without a start")
            << build(S::skipped, {.stoppedAfter = 1, .branch = "main"}) << 900.0 << true << false
            << QStringList{"Skipped", "main"};
        QTest::newRow("skipped history line is no failure")
            << build(S::skipped, {.stoppedAfter = 1, .branch = "main", .author = "ada"}) << 900.0 << false
            << true << QStringList{"main", "ada"};
        // 7205 = 120 × 60 + 5. These durations have no hour unit, unlike the texts of elapsedText.
        QTest::newRow("two hours count in minutes")
            << build(S::succeeded, {.startedAfter = 0, .stoppedAfter = 7205}) << 9000.0 << false << false
            << QStringList{"120m 5s"};
        // 60 seconds leave a remainder of 0, which is not written.
        QTest::newRow("whole minutes drop the seconds")
            << build(S::succeeded, {.startedAfter = 0, .stoppedAfter = 60}) << 61.0 << false << false
            << QStringList{"1m"};
        // 0.6 is cut to 0, where rounding would give 1s. A duration of 0 is still written and not
        // left out.
        QTest::newRow("fractions dropped, under a second is 0s")
            << build(S::succeeded, {.startedAfter = 0, .stoppedAfter = 0.6}) << 1.0 << false << false
            << QStringList{"0s"};
        // Empty strings count as missing, and there is no duration without a start and a stop, so
        // the status stands alone.
        QTest::newRow("empty branch and author left out")
            << build(S::failed, {.branch = "", .author = ""}) << 10.0 << true << true
            << QStringList{"Build failed"};
        // With no status asked for, no times and no branch, the result is an empty list.
        QTest::newRow("author left out unless asked")
            << build(S::succeeded, {.author = "ada"}) << 10.0 << false << false << QStringList{};
    }
    void buildFacts() {
        QFETCH(Build, build);
        QFETCH(double, elapsed);
        QFETCH(bool, includeStatus);
        QFETCH(bool, includeAuthor);
        QFETCH(QStringList, facts);
        QCOMPARE(tolvik::facts(build, created + elapsed, includeStatus, includeAuthor), facts);
    }

    void statusTitles() {
        QCOMPARE(title(Build::Status::queued), QString("Queued"));
        QCOMPARE(title(Build::Status::building), QString("Building"));
        QCOMPARE(title(Build::Status::succeeded), QString("Build succeeded"));
        QCOMPARE(title(Build::Status::failed), QString("Build failed"));
        QCOMPARE(title(Build::Status::cancelled), QString("Build cancelled"));
        QCOMPARE(title(Build::Status::skipped), QString("Skipped"));
    }

    void deploymentTexts_data() {
        QTest::addColumn<Deployment>("deployment");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        using K = Deployment::Source::Kind;
        // The message takes the title, so the source moves to the detail, in front of the e-mail.
        QTest::newRow("message trimmed, source named once, e-mail")
            << makeDeployment("d1", created, K::wrangler, "  Ship it  \n", "ada@example.com") << "Ship it"
            << "Wrangler · ada@example.com";
        // Unlike a Build's title, a Deployment's keeps all its lines; only the line break at the
        // end is trimmed.
        QTest::newRow("all lines of the message")
            << makeDeployment("d1", created, K::api, "First\nSecond\n") << "First\nSecond"
            << "API";
        // The title already names the source. The detail does not repeat it and has nothing else
        // to show.
        QTest::newRow("dashboard without message or e-mail")
            << makeDeployment("d1", created, K::dashboard) << "Deployed via Dashboard"
            << "";
        // Trimming leaves nothing of this message, so the title falls back to the source and the
        // detail keeps only the e-mail.
        QTest::newRow("blank message counts as none")
            << makeDeployment("d1", created, K::terraform, " \n\t", "ops@example.com")
            << "Deployed via Terraform"
            << "ops@example.com";
        // An e-mail that is set but empty still counts as a piece, so the joined text ends in the
        // separator. An empty Build author, by contrast, is left out.
        QTest::newRow("empty e-mail is still a part")
            << makeDeployment("d1", created, K::rollback, "Revert", "") << "Revert"
            << "Rollback · ";
        // A source outside the named kinds brings its own text, which appears unchanged.
        QTest::newRow("other source by its own text")
            << makeDeployment("d1", created, Deployment::Source::other("github-actions"))
            << "Deployed via github-actions"
            << "";
    }
    void deploymentTexts() {
        QFETCH(Deployment, deployment);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        QCOMPARE(tolvik::title(deployment), title);
        // The detail is checked twice, as joined facts and through detailText, and both must
        // agree.
        QCOMPARE(joinedPieces(facts(deployment)), detail);
        QCOMPARE(detailText(Activity(deployment), created), detail);
    }

    void summaries() {
        const Build queued = build(Build::Status::queued, {.branch = "main", .author = "ada"});
        // The current time is passed to text() on each call, so one summary can be asked again as
        // the clock moves on.
        const WorkerSummary summary{Activity(queued)};
        QCOMPARE(summary.text(created + 75), QString("Queued · main · 1m 15s"));
        // The running time counts up with the clock.
        QCOMPARE(summary.text(created + 76), QString("Queued · main · 1m 16s"));
        // A queued Build counts as live. The finished Build and the Deployment below do not, and
        // their texts do not count up.
        QVERIFY(isLive(Activity(queued)));
        // The history line of the same Build leaves the status out, adds the author.
        QCOMPARE(detailText(Activity(queued), created + 75), QString("main · 1m 15s · ada"));

        const Build done = build(Build::Status::succeeded, {.startedAfter = 0, .stoppedAfter = 30});
        QVERIFY(!isLive(Activity(done)));
        // The Build ran from 0 to 30, so the 999 seconds since its creation do not show.
        QCOMPARE(WorkerSummary{Activity(done)}.text(created + 999), QString("Build succeeded · 30s"));

        // A Deployment's summary names its source, never its message.
        const Deployment deployed =
            makeDeployment("d1", created, Deployment::Source::Kind::wrangler, "Ship it", "ada@example.com");
        QCOMPARE(WorkerSummary{Activity(deployed)}.text(created), QString("Deployed via Wrangler"));
        QVERIFY(!isLive(Activity(deployed)));
    }

    void elapsedTimes_data() {
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<QString>("text");
        QTest::newRow("seconds") << 42.0 << "42 sec";
        // 303 = 5 × 60 + 3, and 7500 in the case further down is 2 × 3600 + 5 × 60.
        QTest::newRow("minutes and seconds") << 303.0 << "5 min, 3 sec";
        // A second unit of 0 is left out.
        QTest::newRow("whole minutes") << 300.0 << "5 min";
        QTest::newRow("hours and minutes") << 7500.0 << "2 hr, 5 min";
        // The two units shown are days and hours, so the remaining 59 seconds are dropped and not
        // rounded up.
        QTest::newRow("days and hours, seconds ignored") << 2 * 86400.0 + 4 * 3600 + 59 << "2 days, 4 hr";
        // The creation lies 30 seconds after the current time here. The difference is raised to 0,
        // so no negative time is shown.
        QTest::newRow("a time ahead counts as now") << -30.0 << "0 sec";
    }
    void elapsedTimes() {
        QFETCH(double, elapsed);
        QFETCH(QString, text);
        QCOMPARE(elapsedText(created, created + elapsed), text);
    }

    void simplifiedChinese() {
        // A failed comparison returns from the test early, but cleanup still runs and brings
        // English back.
        useLanguage(AppLanguage::simplifiedChinese);
        QCOMPARE(title(Build::Status::failed), QString("构建失败"));
        QCOMPARE(title(Build::Status::skipped), QString("已跳过"));
        QCOMPARE(title(build(Build::Status::queued, {.commitHash = hash16})), QString("构建 #0123456"));
        // A Latin name is set off from the Chinese by spaces, a Chinese one is not.
        QCOMPARE(title(makeDeployment("d1", created, Deployment::Source::Kind::dashboard)),
                 QString("通过仪表板部署"));
        QCOMPARE(title(makeDeployment("d1", created, Deployment::Source::Kind::api)),
                 QString("通过 API 部署"));
        QCOMPARE(title(makeDeployment("d1", created, Deployment::Source::Kind::wrangler)),
                 QString("通过 Wrangler 部署"));
        QCOMPARE(
            WorkerSummary{Activity(makeDeployment("d1", created, Deployment::Source::Kind::wrangler))}.text(
                created),
            QString("通过 Wrangler 部署"));
        const Build failed =
            build(Build::Status::failed, {.startedAfter = 0, .stoppedAfter = 75, .branch = "main"});
        // 75 seconds are 1 minute and 15 seconds. Only the start and the end are compared, so the
        // test does not fix what stands between the minutes and the seconds.
        const QString summary = WorkerSummary{Activity(failed)}.text(created + 100);
        QVERIFY2(summary.startsWith("构建失败 · main · 1分") && summary.endsWith("15秒"),
                 qPrintable(summary));
    }

    void icons_data() {
        // An optional, because a Worker without a history has no activity. The values are wrapped
        // below to match this type exactly.
        QTest::addColumn<std::optional<Activity>>("activity");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<ActivityIcon::Tint>("tint");
        using S = Build::Status;
        using T = ActivityIcon::Tint;
        QTest::newRow("no history") << std::optional<Activity>() << "circle.dashed" << T::secondary;
        QTest::newRow("deployment") << std::optional<Activity>(makeDeployment("d", created, {}))
                                    << "checkmark.circle.fill" << T::green;
        QTest::newRow("queued") << std::optional<Activity>(build(S::queued)) << "clock.fill" << T::secondary;
        QTest::newRow("building") << std::optional<Activity>(build(S::building)) << "hammer.circle.fill"
                                  << T::blue;
        QTest::newRow("succeeded") << std::optional<Activity>(build(S::succeeded)) << "checkmark.circle.fill"
                                   << T::green;
        QTest::newRow("failed") << std::optional<Activity>(build(S::failed)) << "xmark.octagon.fill"
                                << T::red;
        QTest::newRow("cancelled") << std::optional<Activity>(build(S::cancelled)) << "slash.circle.fill"
                                   << T::secondary;
        // Cancelled and skipped Builds get the same icon, so only the texts tell them apart.
        QTest::newRow("skipped, drawn as cancelled")
            << std::optional<Activity>(build(S::skipped)) << "slash.circle.fill" << T::secondary;
    }
    void icons() {
        QFETCH(std::optional<Activity>, activity);
        QFETCH(QString, symbol);
        QFETCH(ActivityIcon::Tint, tint);
        QCOMPARE(QString::fromLatin1(ActivityIcon::symbolName(activity)), symbol);
        QCOMPARE(ActivityIcon::tint(activity), tint);
    }

    void iconSizes() {
        // A header icon in the popover at medium size, and in the Build Log window.
        QCOMPARE(ActivityIcon::side(18, 1.12), 20.16);
        // The side is the base size times the scale, 18 × 1.12 = 20.16, and the symbol takes 0.8
        // of it. QCOMPARE compares doubles with a small tolerance, so the products need not match
        // to the last bit.
        QCOMPARE(ActivityIcon::symbolSize(18, 1.12), 0.8 * 20.16);
        QCOMPARE(ActivityIcon::side(18, 1.0), 18.0);
        QCOMPARE(ActivityIcon::symbolSize(18, 1.0), 14.4);
        // No activity, a base size of 14 and a scale of 1.25. QSize holds whole numbers, so the
        // exact side cannot be kept.
        ActivityIcon entry(std::nullopt, 14, 1.25);
        QCOMPARE(entry.sizeHint(), QSize(18, 18));  // 17.5 rounded
    }
};

// The moc code included next needs the full class definition, so it stays at the end.
TOLVIK_QTEST_MAIN(DeploymentsTextsTest)
#include "deployments_texts_test.moc"
